#pragma once
// Parameters: a value per view that holds at every time (the static value)
// and keyed values at contexts. Reading at a context gives the key at that
// time, else the value interpolated between the neighbouring keys of the same
// view and kind (held from the earlier key for types that do not blend), else
// the nearest key, else the static value. Direct setters change the value at
// once; the command forms add an undoable edit that changes nothing until it
// runs.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <any>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/enable_shared_from_this.hpp>
#include <cmath>
#include <map>
#include <memory>
#include <type_traits>
#include <vector>

#include "applib/gavot_math.h"
#include "applib/nubo_command.h"
#include "applib/prm_context.h"

namespace Prm {

class ParameterSet;

// Whole state of a parameter, for undo: taken before an edit, put back after.
using ParameterState = std::any;

class ParameterBase {
public:
    ParameterBase(ParameterSet* owner, const QString& name);
    ParameterBase(const ParameterBase&) = delete;
    ParameterBase& operator=(const ParameterBase&) = delete;
    virtual ~ParameterBase();

    const QString& name() const { return name_; }
    ParameterSet* owner() const { return owner_; }

    virtual ParameterState saveState() const = 0;
    virtual void restoreState(const ParameterState& state) = 0;
    // Back to the default static value, no keys.
    virtual void reset() = 0;
    virtual bool isAnimated() const = 0;
    // "name: static ... keys ..." with every value, for comparing states.
    virtual QString describe() const = 0;

    // A reference that keeps the owning set alive while an edit holds this
    // parameter (null when the owner is not held by a shared pointer).
    boost::shared_ptr<void> keepAlive() const;

private:
    ParameterSet* owner_;
    QString name_;
};

// Owner of parameters (and of child sets); describe() lists all of them.
class ParameterSet : public boost::enable_shared_from_this<ParameterSet> {
public:
    explicit ParameterSet(const QString& setName) : setName_(setName) {}
    ParameterSet(const ParameterSet&) = delete;
    ParameterSet& operator=(const ParameterSet&) = delete;
    virtual ~ParameterSet() = default;

    const QString& setName() const { return setName_; }
    const std::vector<ParameterBase*>& parameters() const { return parameters_; }
    virtual std::vector<const ParameterSet*> childSets() const { return {}; }
    QString describe() const;

private:
    friend class ParameterBase;
    QString setName_;
    std::vector<ParameterBase*> parameters_;
};

// Text forms of values (for describe()).
QString valueText(bool v);
QString valueText(int v);
QString valueText(unsigned v);
QString valueText(float v);
QString valueText(double v);
QString valueText(const QString& v);
QString valueText(const QStringList& v);
QString valueText(const QByteArray& v);
QString valueText(const Gavot::Vector2& v);
QString valueText(const Gavot::Vector2f& v);
QString valueText(const Gavot::Vector3& v);
QString valueText(const View& v);

// Linear blend for numbers and vectors; other types hold the earlier key.
template <class T>
struct Interpolation {
    static constexpr bool blends = std::is_floating_point_v<T>;
    static T blend(const T& a, const T& b, double f) {
        if constexpr (blends) {
            return static_cast<T>(a + (b - a) * f);
        } else {
            (void)b;
            (void)f;
            return a;
        }
    }
};
template <>
struct Interpolation<Gavot::Vector2> {
    static constexpr bool blends = true;
    static Gavot::Vector2 blend(const Gavot::Vector2& a, const Gavot::Vector2& b, double f) {
        return {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f};
    }
};
template <>
struct Interpolation<Gavot::Vector2f> {
    static constexpr bool blends = true;
    static Gavot::Vector2f blend(const Gavot::Vector2f& a, const Gavot::Vector2f& b, double f) {
        return {static_cast<float>(a.x + (b.x - a.x) * f), static_cast<float>(a.y + (b.y - a.y) * f)};
    }
};
template <>
struct Interpolation<Gavot::Vector3> {
    static constexpr bool blends = true;
    static Gavot::Vector3 blend(const Gavot::Vector3& a, const Gavot::Vector3& b, double f) {
        return a + (b - a) * f;
    }
};

// Keys ordered by view, then kind, then time: the keys that one read blends
// between lie together.
struct KeyOrder {
    bool operator()(const Context& a, const Context& b) const {
        if (a.view != b.view) return a.view < b.view;
        if (a.kind != b.kind) return a.kind < b.kind;
        return a.time < b.time;
    }
};

template <class T>
class Parameter : public ParameterBase {
public:
    using value_type = T;
    using KeyMap = std::map<Context, T, KeyOrder>;

    Parameter(ParameterSet* owner, const QString& name, const T& defaultValue = T())
        : ParameterBase(owner, name), default_(defaultValue) {}

    const T& defaultValue() const { return default_; }

    // The static value of the view, else that of the default view, else the default.
    T staticValue(const View& view = View::defaultViewId()) const;
    void setStaticValue(const T& value, const View& view = View::defaultViewId());

    // The value at a context (see the file comment); a context with an
    // invalid time reads the static value of its view.
    T value(const Context& context) const;
    // A key at the context (the static value for an invalid time; nothing for
    // a time that is not a number).
    void setValue(const Context& context, const T& value);
    // A time that is not a number is no key's time: it is never stored,
    // found or removed (in the key order it would match every key of its view).
    bool hasKey(const Context& context) const { return !isNaNTime(context) && keys_.count(context) != 0; }
    bool removeKey(const Context& context) { return !isNaNTime(context) && keys_.erase(context) != 0; }
    const KeyMap& keys() const { return keys_; }
    void clearKeys() { keys_.clear(); }

    // Undoable forms: each appends one edit to the command.
    void appendStaticValueChange(const T& value, const View& view, Nubo::CompositeCommand& command);
    void setValueCommand(const Context& context, const T& value, Nubo::CompositeCommand& command);
    void vSetValueCommand(const Context& context, const T& value, Nubo::CompositeCommand& command) {
        setValueCommand(context, value, command);
    }

    ParameterState saveState() const override { return State{statics_, keys_}; }
    void restoreState(const ParameterState& state) override {
        const State& s = std::any_cast<const State&>(state);
        statics_ = s.statics;
        keys_ = s.keys;
    }
    void reset() override {
        statics_.clear();
        keys_.clear();
    }
    bool isAnimated() const override { return !keys_.empty(); }
    QString describe() const override;

private:
    struct State {
        std::map<View, T> statics;
        KeyMap keys;
    };
    static bool isNaNTime(const Context& c) { return std::isnan(c.time.toDouble()); }

    T default_;
    std::map<View, T> statics_;
    KeyMap keys_;
};

// One undoable change of a parameter. The first execute remembers the whole
// state before and after the change; undo puts back the state before, a
// later execute (redo) the state after, so both are exact.
class ParameterEdit : public Nubo::Command {
public:
    ParameterEdit(ParameterBase& parameter, const QString& name);
    void execute() override;
    void undo() override;
    QString name() const override { return name_; }
    ParameterBase& parameter() const { return *parameter_; }
    bool applied() const { return applied_; }

protected:
    virtual void apply() = 0;

private:
    ParameterBase* parameter_;
    boost::shared_ptr<void> keepAlive_;
    QString name_;
    bool applied_ = false;
    bool everApplied_ = false;
    ParameterState before_;
    ParameterState after_;
};

template <class T>
class ParameterStaticValueEdit : public ParameterEdit {
public:
    ParameterStaticValueEdit(Parameter<T>& parameter, const T& value,
                             const View& view = View::defaultViewId())
        : ParameterEdit(parameter, QStringLiteral("Set ") + parameter.name()),
          target_(parameter),
          value_(value),
          view_(view) {}
    const T& newValue() const { return value_; }
    const View& view() const { return view_; }

protected:
    void apply() override { target_.setStaticValue(value_, view_); }

private:
    Parameter<T>& target_;
    T value_;
    View view_;
};

template <class T>
class ParameterKeyEdit : public ParameterEdit {
public:
    ParameterKeyEdit(Parameter<T>& parameter, const Context& context, const T& value)
        : ParameterEdit(parameter, QStringLiteral("Set ") + parameter.name()),
          target_(parameter),
          context_(context),
          value_(value) {}
    const T& newValue() const { return value_; }
    const Context& keyContext() const { return context_; }

protected:
    void apply() override { target_.setValue(context_, value_); }

private:
    Parameter<T>& target_;
    Context context_;
    T value_;
};

// ---- Parameter<T> ----

template <class T>
T Parameter<T>::staticValue(const View& view) const {
    auto it = statics_.find(view);
    if (it != statics_.end()) return it->second;
    it = statics_.find(View::defaultViewId());
    return it != statics_.end() ? it->second : default_;
}

template <class T>
void Parameter<T>::setStaticValue(const T& value, const View& view) {
    statics_[view] = value;
}

template <class T>
T Parameter<T>::value(const Context& context) const {
    if (!context.time.isValid() || keys_.empty()) return staticValue(context.view);
    // Keys of the same view and kind lie between these two contexts.
    const Context lo(Time::fromDouble(-1e300), context.view, context.kind);
    const Context hi(Time::fromDouble(1e300), context.view, context.kind);
    auto begin = keys_.lower_bound(lo);
    auto end = keys_.upper_bound(hi);
    if (begin == end) return staticValue(context.view);
    auto next = keys_.lower_bound(context);
    if (next != end && next->first == context) return next->second;
    if (next == begin) return begin->second;
    if (next == end) return std::prev(end)->second;
    auto prev = std::prev(next);
    const double t0 = prev->first.time.toDouble(), t1 = next->first.time.toDouble();
    const double f = (context.time.toDouble() - t0) / (t1 - t0);
    return Interpolation<T>::blend(prev->second, next->second, f);
}

template <class T>
void Parameter<T>::setValue(const Context& context, const T& value) {
    if (!context.time.isValid()) {
        setStaticValue(value, context.view);
        return;
    }
    if (isNaNTime(context)) return;
    keys_[context] = value;
}

template <class T>
void Parameter<T>::appendStaticValueChange(const T& value, const View& view,
                                           Nubo::CompositeCommand& command) {
    command.push_back(boost::make_shared<ParameterStaticValueEdit<T>>(*this, value, view));
}

template <class T>
void Parameter<T>::setValueCommand(const Context& context, const T& value, Nubo::CompositeCommand& command) {
    command.push_back(boost::make_shared<ParameterKeyEdit<T>>(*this, context, value));
}

template <class T>
QString Parameter<T>::describe() const {
    QString s = name() + QStringLiteral(":");
    for (const auto& [view, v] : statics_) s += QStringLiteral(" static[%1]=").arg(view.id()) + valueText(v);
    for (const auto& [c, v] : keys_) s += QStringLiteral(" key[%1]=").arg(toString(c)) + valueText(v);
    return s;
}

}  // namespace Prm
