#include "uiprocess/command_line.h"

#include <gtest/gtest.h>

#include <vector>

#include "applib/tests/qt_gtest.h"

namespace {

using VantorUI::scanChannelArguments;
using VantorUI::scanStandaloneArguments;

VantorUI::ChannelOptions Channel(std::vector<const char*> args) {
    return scanChannelArguments(int(args.size()), args.data());
}

TEST(ChannelArguments, TheLastOfEachOptionWinsAndUnreadableSizesAreZero) {
    struct Case {
        std::vector<const char*> args;
        QString name;
        std::uint64_t c2s, s2c;
    } cases[] = {
        {{"vantorui", "--shared-memory-name=abc", "--c2s-size=4096", "--s2c-size=8192"}, "abc", 4096, 8192},
        {{"vantorui", "--c2s-size=x", "--s2c-size=12"}, "", 0, 12},
        {{"vantorui", "--shared-memory-name="}, "", 0, 0},
        {{"vantorui", "--shared-memory-name=a", "--shared-memory-name=b", "--c2s-size=1", "--c2s-size=2"},
         "b",
         2,
         0},
        {{"vantorui", "--c2s-size=-5", "--s2c-size=99999999999999999999999"}, "", 0, 0},
        // Case-sensitive, and a value must follow the "=" directly.
        {{"vantorui", "--SHARED-MEMORY-NAME=a", "--c2s-size", "7"}, "", 0, 0},
        // The program name is scanned too.
        {{"--shared-memory-name=self"}, "self", 0, 0},
        {{"vantorui", "--shared-memory-name=k\xc3\xa4se"}, QString::fromUtf8("k\xc3\xa4se"), 0, 0},
    };
    for (const Case& c : cases) {
        const auto o = Channel(c.args);
        EXPECT_EQ(o.name, c.name) << c.args.back();
        EXPECT_EQ(o.c2s, c.c2s) << c.args.back();
        EXPECT_EQ(o.s2c, c.s2c) << c.args.back();
    }
    // The name's bytes are kept as they came, UTF-8 or not.
    for (const char* raw : {"--shared-memory-name=caf\xe9", "--shared-memory-name=k\xc3\xa4se"}) {
        const auto o = Channel({"vantorui", raw});
        EXPECT_EQ(o.nameBytes, std::string(raw).substr(21)) << raw;
        EXPECT_FALSE(o.name.isEmpty()) << raw;
    }
    EXPECT_EQ(Channel({"vantorui", "--shared-memory-name=a", "--shared-memory-name="}).nameBytes, "");
}

struct Standalone {
    CLI::NewProjectArgs args;
    QString exportPath;
};

Standalone Scan(const QStringList& argv) {
    Standalone s;
    s.args.pixelAspectRatio = 1.5;  // a value the arguments may keep
    s.exportPath = scanStandaloneArguments(argv, s.args);
    return s;
}

TEST(StandaloneArguments, TheRulesInTheirOrder) {
    {
        // The aspect is kept (0 is not taken), in is set, the later clip wins.
        const auto s = Scan({"a.vantor", "--par", "0", "--", "--in", "2", "c1", "c2"});
        EXPECT_EQ(s.args.projectFileName(), "a.vantor");
        EXPECT_EQ(s.args.inputClipName(), "c2");
        EXPECT_EQ(s.args.pixelAspectRatio, 1.5);
        EXPECT_EQ(s.args.inTime, Prm::Time::fromFloat(2.0f));
        EXPECT_FALSE(s.args.outTime.isValid());
    }
    for (const char* last : {"-o", "-k"}) {
        const auto s = Scan({"clip.mov", last});
        EXPECT_EQ(s.args.inputClipName(), last) << last;
        EXPECT_EQ(s.exportPath, "") << last;
    }
    {
        // After "--" options still count; only unmatched arguments are clips,
        // and the project extension in any case is still the project.
        const auto s = Scan({"--", "--frame-rate", "24", "--weird", "A.VANTOR", "-o", "out.tif"});
        EXPECT_EQ(s.args.projectFileName(), "A.VANTOR");
        EXPECT_EQ(s.args.inputClipName(), "--weird");
        EXPECT_EQ(s.args.frameRate, 24.0f);
        EXPECT_EQ(s.exportPath, "out.tif");
    }
    {
        // Before "--" an unknown option is ignored; unreadable values are consumed and skipped.
        const auto s = Scan({"--weird", "--frame-rate", "fast", "--interlace-mode", "3000000000", "--out",
                             "x", "--par", "-2", "--in", "7.5", "shot.exr", "--frame-rate"});
        EXPECT_EQ(s.args.inputClipName(), "shot.exr");
        EXPECT_EQ(s.args.frameRate, 0.0f);
        EXPECT_EQ(s.args.interlaceMode, 0);
        EXPECT_EQ(s.args.pixelAspectRatio, 1.5);
        EXPECT_EQ(s.args.inTime, Prm::Time::fromFloat(7.5f));
        EXPECT_FALSE(s.args.outTime.isValid());
    }
    {
        const auto s =
            Scan({"-k", "ignored.mov", "--interlace-mode", "2", "--par", "2.25", "-o", "", "b.mov"});
        EXPECT_EQ(s.args.inputClipName(), "b.mov");
        EXPECT_EQ(s.args.interlaceMode, 2);
        EXPECT_EQ(s.args.pixelAspectRatio, 2.25);
        EXPECT_EQ(s.exportPath, "");
    }
}

// The number reader takes "nan" and "inf" as numbers; no clip has such a
// rate, time or aspect, so they are unreadable values: consumed, not taken.
TEST(StandaloneArguments, NonFiniteNumbersAreUnreadable) {
    for (const char* value : {"nan", "NaN", "-nan", "inf", "-inf", "+inf"}) {
        SCOPED_TRACE(value);
        const auto s = Scan({"--frame-rate", value, "--in", value, "--out", value, "--par", value, "c.mov"});
        EXPECT_EQ(s.args.frameRate, 0.0f);
        EXPECT_FALSE(s.args.inTime.isValid());
        EXPECT_FALSE(s.args.outTime.isValid());
        EXPECT_EQ(s.args.pixelAspectRatio, 1.5);
        EXPECT_EQ(s.args.inputClipName(), "c.mov");
    }
    // Finite values at the edges of float still read.
    const auto s = Scan({"--frame-rate", "3.4e38", "--in", "-1e-30", "--par", "1e300"});
    EXPECT_EQ(s.args.frameRate, 3.4e38f);
    EXPECT_EQ(s.args.inTime, Prm::Time::fromFloat(-1e-30f));
    EXPECT_EQ(s.args.pixelAspectRatio, 1e300);
}

}  // namespace
