#include "applib/prm_parameter.h"

#include <algorithm>

namespace Prm {

QString toString(const Context& c) {
    const QString t =
        c.time.isValid() ? QString::number(c.time.toDouble(), 'g', 17) : QStringLiteral("static");
    return QStringLiteral("%1@%2/%3").arg(t).arg(c.view.id()).arg(c.kind);
}

ParameterBase::ParameterBase(ParameterSet* owner, const QString& name) : owner_(owner), name_(name) {
    if (owner_) owner_->parameters_.push_back(this);
}

ParameterBase::~ParameterBase() {
    if (owner_) {
        auto& list = owner_->parameters_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
}

boost::shared_ptr<void> ParameterBase::keepAlive() const {
    if (!owner_) return {};
    return owner_->weak_from_this().lock();
}

QString ParameterSet::describe() const {
    QString s = QStringLiteral("[") + setName_ + QStringLiteral("]\n");
    for (const ParameterBase* p : parameters_) s += p->describe() + QLatin1Char('\n');
    for (const ParameterSet* child : childSets())
        if (child) s += child->describe();
    return s;
}

QString valueText(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
QString valueText(int v) { return QString::number(v); }
QString valueText(unsigned v) { return QString::number(v); }
QString valueText(float v) { return QString::number(static_cast<double>(v), 'g', 9); }
QString valueText(double v) { return QString::number(v, 'g', 17); }
QString valueText(const QString& v) { return QLatin1Char('"') + v + QLatin1Char('"'); }
QString valueText(const QStringList& v) {
    QString s = QStringLiteral("(");
    for (qsizetype i = 0; i < v.size(); ++i) s += (i ? QStringLiteral(", ") : QString()) + valueText(v[i]);
    return s + QLatin1Char(')');
}
QString valueText(const QByteArray& v) { return QString::fromLatin1(v.toHex()); }
QString valueText(const Gavot::Vector2& v) {
    return QStringLiteral("(%1, %2)").arg(valueText(v.x), valueText(v.y));
}
QString valueText(const Gavot::Vector2f& v) {
    return QStringLiteral("(%1, %2)").arg(valueText(v.x), valueText(v.y));
}
QString valueText(const Gavot::Vector3& v) {
    return QStringLiteral("(%1, %2, %3)").arg(valueText(v.x), valueText(v.y), valueText(v.z));
}
QString valueText(const View& v) { return QStringLiteral("view %1").arg(v.id()); }

ParameterEdit::ParameterEdit(ParameterBase& parameter, const QString& name)
    : parameter_(&parameter), keepAlive_(parameter.keepAlive()), name_(name) {}

void ParameterEdit::execute() {
    if (applied_) return;
    if (!everApplied_) {
        before_ = parameter_->saveState();
        apply();
        after_ = parameter_->saveState();
        everApplied_ = true;
    } else {
        parameter_->restoreState(after_);
    }
    applied_ = true;
}

void ParameterEdit::undo() {
    if (!applied_) return;
    parameter_->restoreState(before_);
    applied_ = false;
}

}  // namespace Prm
