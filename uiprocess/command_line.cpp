/*
 * Reads two forms of command line without reporting errors. scanChannelArguments picks prefixed
 * options out of the raw argv, where an unreadable size becomes 0; scanStandaloneArguments walks a
 * Qt list with an index that steps over option values, and an unreadable number leaves its setting
 * as it was.
 */
#include "uiprocess/command_line.h"

#include <QLatin1StringView>
#include <cmath>

#include "applib/prm_context.h"

namespace VantorUI {
namespace {

// The whole text must be a decimal number: "64k" gives 0, the same as an absent option.
std::uint64_t readSize(const QString& text) {
    bool ok = false;
    const qulonglong v = text.toULongLong(&ok, 10);
    return ok ? v : 0;
}

// The toolkit's reader takes "nan" and "inf" as numbers: no rate, time or
// aspect of a clip is one, so they count as unreadable.
bool readFloat(const QString& text, float& v) {
    bool ok = false;
    // v is overwritten even when the text is unreadable, so callers pass a scratch variable and
    // copy it only on success.
    v = text.toFloat(&ok);
    return ok && std::isfinite(v);
}

bool readDouble(const QString& text, double& v) {
    bool ok = false;
    v = text.toDouble(&ok);
    return ok && std::isfinite(v);
}

}  // namespace

ChannelOptions scanChannelArguments(int argc, const char* const* argv) {
    static const QLatin1StringView kName("--shared-memory-name="), kC2s("--c2s-size="), kS2c("--s2c-size=");
    ChannelOptions o;
    for (int i = 0; i < argc; ++i) {
        if (!argv[i]) continue;
        const QString a = QString::fromUtf8(argv[i]);
        if (a.startsWith(kName)) {
            o.name = a.mid(kName.size());
            // The prefix is ASCII: as many bytes as characters.
            o.nameBytes = argv[i] + kName.size();
        } else if (a.startsWith(kC2s))
            o.c2s = readSize(a.mid(kC2s.size()));
        else if (a.startsWith(kS2c))
            o.s2c = readSize(a.mid(kS2c.size()));
    }
    return o;
}

QString scanStandaloneArguments(const QStringList& arguments, CLI::NewProjectArgs& args) {
    const QString ext = Product::fileExtension();
    QString exportPath;
    bool clipsOnly = false;
    const qsizetype n = arguments.size();
    for (qsizetype i = 0; i < n; ++i) {
        // The reference stays bound to the option when ++i moves on to its value, so a can still
        // tell --in from --out afterwards.
        const QString& a = arguments[i];
        const bool hasNext = i + 1 < n;
        // Tested before the options, so a name with the project extension counts as the project
        // even after "--". A value following -o is consumed with its option and never gets here.
        if (a.endsWith(ext, Qt::CaseInsensitive)) {
            args.setProjectFileName(a);
        } else if (a == QLatin1String("-o") && hasNext) {
            exportPath = arguments[++i];
        } else if (a == QLatin1String("--frame-rate") && hasNext) {
            float v = 0;
            if (readFloat(arguments[++i], v)) args.frameRate = v;
        } else if (a == QLatin1String("-k") && hasNext) {
            // The value is stepped over so that it is not taken for a clip name.
            ++i;
        } else if ((a == QLatin1String("--in") || a == QLatin1String("--out")) && hasNext) {
            float v = 0;
            if (readFloat(arguments[++i], v))
                (a == QLatin1String("--in") ? args.inTime : args.outTime) = Prm::Time::fromFloat(v);
        } else if (a == QLatin1String("--interlace-mode") && hasNext) {
            bool ok = false;
            const int v = arguments[++i].toInt(&ok, 10);
            if (ok) args.interlaceMode = v;
        } else if (a == QLatin1String("--par") && hasNext) {
            double v = 0;
            if (readDouble(arguments[++i], v) && v > 0.0) args.pixelAspectRatio = v;
        } else if (a == QLatin1String("--")) {
            // From here on, an argument that starts with "--" and matches no branch above is a
            // clip name instead of being ignored.
            clipsOnly = true;
        } else if (clipsOnly || !a.startsWith(QLatin1String("--"))) {
            args.setInputClipName(a);
        }
    }
    return exportPath;
}

}  // namespace VantorUI
