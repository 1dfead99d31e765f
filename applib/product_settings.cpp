#include "applib/product_settings.h"

#include <QDir>
#include <QSettings>
#include <map>
#include <mutex>

namespace Product {
namespace {

struct Store {
    std::mutex mutex;
    std::map<QString, QVariant> values;
    QString file;
    QString userFolder;
    std::map<QString, QVariant> session;
};

const QString kOfxBytesKey = QStringLiteral("Plugin/UseOfxParamTypeBytes");
const QString kWarnHostKey = QStringLiteral("Plugin/WarnIfUnknownPluginHost");

// QSettings drops leading slashes; keys are kept without them.
QString norm(const QString& key) {
    qsizetype i = 0;
    while (i < key.size() && key[i] == QLatin1Char('/')) ++i;
    return key.mid(i);
}

Store& store() {
    static Store s;
    return s;
}

void saveLocked(Store& s) {
    if (s.file.isEmpty()) return;
    QSettings out(s.file, QSettings::IniFormat);
    out.clear();
    for (const auto& [k, v] : s.values) out.setValue(k, v);
    out.sync();
}

}  // namespace

QVariant Settings::value(const QString& key, const QVariant& defaultValue, bool /*allowUser*/) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    auto it = s.values.find(norm(key));
    return it == s.values.end() ? defaultValue : it->second;
}

void Settings::setValue(const QString& key, const QVariant& value) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.values[norm(key)] = value;
    saveLocked(s);
}

void Settings::remove(const QString& key, bool /*sync*/) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.values.erase(norm(key));
    saveLocked(s);
}

bool Settings::contains(const QString& key) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    return s.values.count(norm(key)) != 0;
}

void Settings::clear() {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.values.clear();
    saveLocked(s);
}

void Settings::setFile(const QString& path) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.file = path;
    if (path.isEmpty()) return;
    s.values.clear();
    QSettings in(path, QSettings::IniFormat);
    for (const QString& k : in.allKeys()) s.values[norm(k)] = in.value(k);
}

void Settings::sync() {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    saveLocked(s);
}

QString Settings::userFilesFolder(const QString& name) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    if (!s.userFolder.isEmpty()) return s.userFolder;
    return QDir::homePath() + QStringLiteral("/.") + name;
}

void Settings::setUserFilesFolder(const QString& folder) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.userFolder = folder;
}

namespace {

QVariant sessionOrStored(const QString& key, const QVariant& def, bool withSession) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    if (withSession) {
        auto it = s.session.find(key);
        if (it != s.session.end()) return it->second;
    }
    auto it = s.values.find(key);
    return it == s.values.end() ? def : it->second;
}

void setSessionOrStored(const QString& key, const QVariant& v, bool sessionOnly) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    if (sessionOnly) {
        s.session[key] = v;
        return;
    }
    s.session.erase(key);
    s.values[key] = v;
    saveLocked(s);
}

}  // namespace

Preference Settings::useOfxParamTypeBytes(bool withSession) {
    const int v = sessionOrStored(kOfxBytesKey, int(Preference::Undecided), withSession).toInt();
    return v == int(Preference::No) || v == int(Preference::Yes) ? Preference(v) : Preference::Undecided;
}

void Settings::setUseOfxParamTypeBytes(Preference p, bool sessionOnly) {
    setSessionOrStored(kOfxBytesKey, int(p), sessionOnly);
}

bool Settings::warnIfUnknownPluginHost(bool withSession) {
    return sessionOrStored(kWarnHostKey, true, withSession).toBool();
}

void Settings::setWarnIfUnknownPluginHost(bool warn, bool sessionOnly) {
    setSessionOrStored(kWarnHostKey, warn, sessionOnly);
}

bool Settings::autoUpdateChecksEnabled() { return value(QStringLiteral("AutoUpdateChecks"), true).toBool(); }

void Settings::clearSession() {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.session.clear();
}

}  // namespace Product
