/*
 * Quotes each string and joins lists as ("a", "b"), through PrintTo overloads that GoogleTest
 * finds by lookup on the argument's type.
 */
#pragma once
// GoogleTest prints Qt texts readably.

#include <QString>
#include <QStringList>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '(';
    for (qsizetype i = 0; i < l.size(); ++i) *os << (i ? ", " : "") << '"' << l[i].toStdString() << '"';
    *os << ')';
}
