#pragma once
// Application settings: one process-wide store of keyed values, in memory,
// optionally loaded from and saved to an ini file. Thread-safe.

#include <QString>
#include <QVariant>

namespace Product {

// The application's name in its settings and user folders.
inline const QString registryName = QStringLiteral("Vantor");

// A three-state user preference.
enum class Preference { No = 0, Yes = 1, Undecided = 2 };

class Settings {
public:
    // allowUser: the user's own value may answer (the only store here).
    static QVariant value(const QString& key, const QVariant& defaultValue, bool allowUser = true);
    static void setValue(const QString& key, const QVariant& value);
    // sync: write the file at once (when one is set).
    static void remove(const QString& key, bool sync = false);
    static bool contains(const QString& key);
    static void clear();

    // Loads the file (replacing the values held) and saves into it from now on;
    // "" detaches the store from any file.
    static void setFile(const QString& path);
    static void sync();

    // The folder of the user's files for the application: the one set, else
    // the home folder followed by "/." and the name.
    static QString userFilesFolder(const QString& name = registryName);
    static void setUserFilesFolder(const QString& folder);

    // Whether the host stores parameter data in its byte form. A session
    // value (set with sessionOnly) answers before the stored one while the
    // process runs and is never written; withSession false reads the stored one.
    static Preference useOfxParamTypeBytes(bool withSession = true);
    static void setUseOfxParamTypeBytes(Preference p, bool sessionOnly);
    // Whether to warn once about a host the application does not recognise.
    static bool warnIfUnknownPluginHost(bool withSession = true);
    static void setWarnIfUnknownPluginHost(bool warn, bool sessionOnly);
    // "AutoUpdateChecks", on unless the user turned it off.
    static bool autoUpdateChecksEnabled();
    // Forgets every session value (a new process).
    static void clearSession();
};

}  // namespace Product
