/*
 * Saves a project into a host's handle through the interactive adapter and checks what the host
 * gets back. Each save starts from bytes built by HandleBytes, goes through a new adapter, and is
 * read again from the last bytes the fake host took. On the way the adapter settles the
 * OfxParamTypeBytes option from the preference, the value already in the handle, the UI mode and
 * the host's features, and may ask the user. The preference is kept in settings shared by the
 * whole process, stored and per session, so the fixture clears both around each test.
 */
#include "uiprocess/interactive_host.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTranslator>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "applib/flnt_project_manager.h"
#include "applib/product_info.h"
#include "applib/product_settings.h"
#include "applib/tests/qt_gtest.h"
#include "uiprocess/tests/ui_test_support.h"

namespace {

using Options = ZVH::Vantor::HandleOptions;
using Pref = Product::Preference;
using vantorui_test::App;
using vantorui_test::BoxAnswerer;
using vantorui_test::FakeHost;

const QByteArray kOtherSection = "the host's own bytes";
const QUuid kOtherId("{6b1b8f7e-7f5e-4a7e-9a51-6a0f5f9f0001}");

// A handle holding another section and, when value is given, the options with it.
QByteArray HandleBytes(const QString& value, const QString& extraKey = QString()) {
    ZVH::HandleData d;
    d.set(kOtherId, kOtherSection, true);
    Options o;
    if (!value.isEmpty()) o.insert(Options::Names::OfxParamTypeBytes, value);
    if (!extraKey.isEmpty()) o.insert(extraKey, "x");
    // With neither a value nor an extra key the options section is left out altogether, not
    // written empty: HandleBytes(QString()) gives a handle with just the other section.
    if (!o.isEmpty()) d.set(ZVH::HandleData::SectionGuids::options, o.toJson().toUtf8(), false);
    return d.toBytes();
}

// Gives each test a project that counts as changed and has a save mark of 1, so that a successful
// save shows by clearing both. The host starts with feature 39 and the UI out of process, the pair
// under which a save may touch the options. TearDown puts back the settings and the UI mode
// because they outlive the fixture.
class InteractiveHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        Product::Settings::clear();
        Product::Settings::clearSession();
        Product::setUIMode(Product::UIMode::OutOfProcessPlugin);
        host.features = {39};
        pm->setPlaybackRange(3, 40);
        pm->selectionManager().layerRoot().addLayer(boost::make_shared<FLNT_Layer>(7, "Roof"));
        pm->vSetProjectHasChanged(true);
        pm->setSaveMark(1);
    }
    void TearDown() override {
        Product::Settings::clear();
        Product::Settings::clearSession();
        Product::setUIMode(Product::UIMode::OutOfProcessPlugin);
    }
    // Saves through a fresh adapter; the handle the host took back ("" when none).
    bool Save(bool sectionFlag = false, bool skip = false) {
        // The adapter lives for one call, so nothing it may remember reaches the next save; what
        // carries over is in host, pm and the settings.
        GUI::KestrelInteractiveHost adapter(host, pm->callbacks());
        adapter.setPM(pm);
        return adapter.saveProjectToHandle(sectionFlag, skip);
    }
    ZVH::HandleData Taken() const {
        // back() on an empty vector is undefined, so when nothing was taken an empty array is
        // parsed instead.
        return ZVH::HandleData(host.taken.empty() ? QByteArray() : host.taken.back());
    }

    FakeHost host;
    std::shared_ptr<FLNT_ProjectManager> pm = std::make_shared<FLNT_ProjectManager>();
};

TEST_F(InteractiveHostTest, ByteFormDecisionTruthTable) {
    // preference x existing value x process x feature 39; an undecided
    // preference on a handle without the value asks, and the test upgrades.
    for (Pref pref : {Pref::No, Pref::Yes, Pref::Undecided})
        for (const QString& existing : {QString(), Options::Values::True, Options::Values::False})
            for (bool outOfProcess : {false, true})
                for (bool feature : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << "pref " << int(pref) << " existing '" << existing.toStdString()
                                 << "' out " << outOfProcess << " feature " << feature);
                    // The session can read another preference than the stored one, as the "Decide
                    // later" rows further down show, so it is cleared before each row sets its
                    // own.
                    Product::Settings::clearSession();
                    Product::Settings::setUseOfxParamTypeBytes(pref, false);
                    Product::setUIMode(outOfProcess ? Product::UIMode::OutOfProcessPlugin
                                                    : Product::UIMode::InProcessPlugin);
                    host.features = feature ? std::set<int>{39} : std::set<int>{};
                    const QByteArray before = HandleBytes(existing);
                    host.handle = std::make_shared<ZVH::Handle>(before);
                    host.taken.clear();
                    // Just one of the 36 rows (3 x 3 x 2 x 2) asks. The answerer is in place for
                    // the others too, so that a box that should not come is noticed.
                    const bool asks =
                        outOfProcess && feature && pref == Pref::Undecided && existing.isEmpty();
                    BoxAnswerer answer("&Upgrade", false);
                    EXPECT_TRUE(Save());
                    EXPECT_EQ(answer.seen().shown, asks);
                    const ZVH::HandleData after = Taken();
                    // The host's own section has to survive the save byte for byte, whatever
                    // happens to the options beside it.
                    EXPECT_EQ(after.data(kOtherId), kOtherSection);
                    EXPECT_EQ(after.data(ZVH::HandleData::SectionGuids::projectFile), pm->toByteArray(true));
                    const ZVH::HandleData was(before);
                    if (!(outOfProcess && feature)) {
                        // Left exactly as it was.
                        EXPECT_EQ(after.has(ZVH::HandleData::SectionGuids::options),
                                  was.has(ZVH::HandleData::SectionGuids::options));
                        EXPECT_EQ(after.data(ZVH::HandleData::SectionGuids::options),
                                  was.data(ZVH::HandleData::SectionGuids::options));
                        continue;
                    }
                    // An empty want means the value is removed: No takes out even an existing
                    // True. Undecided keeps what the handle says, so an existing False stays False
                    // without a question, while a handle without the value gets True because the
                    // answerer presses Upgrade.
                    QString want;
                    if (pref == Pref::Yes) want = Options::Values::True;
                    if (pref == Pref::Undecided) want = existing.isEmpty() ? Options::Values::True : existing;
                    EXPECT_EQ(after.getOptions().value(Options::Names::OfxParamTypeBytes), want);
                    // The section goes when the options empty.
                    EXPECT_EQ(after.has(ZVH::HandleData::SectionGuids::options), !want.isEmpty());
                }
}

TEST_F(InteractiveHostTest, OtherOptionsKeepTheirSectionWhenTheValueGoes) {
    Product::Settings::setUseOfxParamTypeBytes(Pref::No, false);
    // The extra key keeps the options from becoming empty once the value is taken out, so the
    // section stays, still with the false flag that HandleBytes gave it.
    host.handle = std::make_shared<ZVH::Handle>(HandleBytes(Options::Values::True, "Other"));
    ASSERT_TRUE(Save());
    const Options o = Taken().getOptions();
    EXPECT_FALSE(o.contains(Options::Names::OfxParamTypeBytes));
    EXPECT_EQ(o.value("Other"), "x");
    EXPECT_FALSE(Taken().flag(ZVH::HandleData::SectionGuids::options));
}

TEST_F(InteractiveHostTest, TheUpgradeQuestionByButtonAndApplyToAll) {
    // An unticked answer settles this project alone; a ticked Upgrade or Don't Upgrade becomes the
    // preference as well. "Decide later" writes no value and makes the session read No while the
    // stored preference stays undecided. Closing the box changes neither, ticked or not.
    const struct {
        const char* button;  // "" closes the box
        bool tick;
        QString value;
        Pref stored;   // the stored preference afterwards
        Pref session;  // what the session reads
    } cases[] = {
        {"&Upgrade", false, Options::Values::True, Pref::Undecided, Pref::Undecided},
        {"&Upgrade", true, Options::Values::True, Pref::Yes, Pref::Yes},
        {"&Don't Upgrade", false, Options::Values::False, Pref::Undecided, Pref::Undecided},
        {"&Don't Upgrade", true, Options::Values::False, Pref::No, Pref::No},
        {"Decide &later", false, QString(), Pref::Undecided, Pref::No},
        {"Decide &later", true, QString(), Pref::Undecided, Pref::No},
        {"", false, QString(), Pref::Undecided, Pref::Undecided},
        {"", true, QString(), Pref::Undecided, Pref::Undecided},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.button << " tick " << c.tick);
        // Both stores are emptied for each row: after a ticked Upgrade the preference would be
        // Yes, and the next row would get no box.
        Product::Settings::clear();
        Product::Settings::clearSession();
        host.handle = std::make_shared<ZVH::Handle>(HandleBytes(QString()));
        BoxAnswerer answer(c.button, c.tick);
        ASSERT_TRUE(Save());
        ASSERT_TRUE(answer.seen().shown);
        EXPECT_EQ(Taken().getOptions().value(Options::Names::OfxParamTypeBytes), c.value);
        EXPECT_EQ(Product::Settings::useOfxParamTypeBytes(false), c.stored);
        EXPECT_EQ(Product::Settings::useOfxParamTypeBytes(true), c.session);
        // Only a ticked box writes the stored preference ("Decide later" writes undecided).
        EXPECT_EQ(Product::Settings::contains("Plugin/UseOfxParamTypeBytes"), c.tick && *c.button);
    }
}

// Answers nothing (the texts stay as they are) and records the contexts asked.
class ContextRecorder : public QTranslator {
public:
    QString translate(const char* context, const char* source, const char*, int) const override {
        if (context && source) asked.push_back({context, source});
        // A null string tells Qt that this translator has nothing to offer, so the lookup goes on
        // and ends at the source text.
        return QString();
    }
    // Mutable because QTranslator declares translate const, and the override still has to record.
    mutable std::vector<std::pair<std::string, std::string>> asked;
};

TEST_F(InteractiveHostTest, TheQuestionsTexts) {
    host.handle = std::make_shared<ZVH::Handle>(HandleBytes(QString()));
    BoxAnswerer answer("", false);
    ContextRecorder translator;
    // Installed just around the save, so the lookups recorded are those made while it ran.
    QCoreApplication::installTranslator(&translator);
    const bool saved = Save();
    QCoreApplication::removeTranslator(&translator);
    ASSERT_TRUE(saved);
    // Every text of the question is looked up in the host adapters' one context.
    std::vector<std::string> texts;
    // Other contexts, such as those of Qt's own widgets, may be looked up as well, so the entries
    // are filtered before the search.
    for (const auto& [context, source] : translator.asked)
        if (context == "Foliant::KestrelHost") texts.push_back(source);
    for (const char* text : {"WARNING! Confirm project upgrade", "Apply to all", "&Upgrade", "Decide &later"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
    const auto& s = answer.seen();
    EXPECT_EQ(s.title, "WARNING! Confirm project upgrade");
    EXPECT_EQ(s.text, "Do you wish to upgrade this project to a new host format?");
    EXPECT_EQ(
        s.informative,
        "This version of Vantor Plug-in can save projects in a new format which improves performance and "
        "reduces file size.\nProjects saved in this format may not be compatible with older versions of "
        "Vantor Plug-in or Vantor");
    EXPECT_EQ(s.buttons, (QStringList{"&Upgrade", "&Don't Upgrade", "Decide &later"}));
    // The question is recorded in the project's callbacks.
    ASSERT_FALSE(pm->callbacks().shown().empty());
    EXPECT_EQ(pm->callbacks().shown().back().kind, "question");
}

// The steps share one project and their order matters: each failed save must leave it marked as
// changed, and the one success comes last because it clears that state.
TEST_F(InteractiveHostTest, SavingAnswersTrueOnlyWhenWrittenAndTaken) {
    // Yes settles the option beforehand, so no question comes up in a test that has no answerer.
    Product::Settings::setUseOfxParamTypeBytes(Pref::Yes, false);
    // The skip flag touches nothing.
    host.handle = std::make_shared<ZVH::Handle>(HandleBytes(QString()));
    EXPECT_FALSE(Save(false, true));
    // No queries means that the skip is decided before the host is asked for anything.
    EXPECT_TRUE(host.queries.empty());
    EXPECT_TRUE(host.taken.empty());
    EXPECT_TRUE(pm->projectHasChanged());
    EXPECT_EQ(pm->saveMark(), 1);

    // No handle.
    host.handle.reset();
    EXPECT_FALSE(Save());
    EXPECT_TRUE(pm->projectHasChanged());

    // The host refuses the handle: false although the data was written, and still changed.
    host.handle = std::make_shared<ZVH::Handle>(HandleBytes(QString()));
    // The fake host records the bytes even when it refuses them, so what was written can still be
    // checked. The count is 1 because neither of the saves before this one got as far as handing
    // anything over.
    host.takeStatus = eStatus_UnknownError;
    EXPECT_FALSE(Save());
    ASSERT_EQ(host.taken.size(), 1u);
    EXPECT_EQ(Taken().data(ZVH::HandleData::SectionGuids::projectFile), pm->toByteArray(true));
    EXPECT_TRUE(pm->projectHasChanged());

    // The write fails (a read-only handle): the host takes it back unchanged, the project stays changed.
    host.takeStatus = eStatus_OK;
    // Emptied so that the count of 1 below belongs to this save alone.
    host.taken.clear();
    const QByteArray before = HandleBytes(QString());
    host.handle = std::make_shared<ZVH::Handle>(before, true);
    EXPECT_FALSE(Save());
    ASSERT_EQ(host.taken.size(), 1u);
    EXPECT_EQ(host.taken.back(), before);
    EXPECT_TRUE(pm->projectHasChanged());

    // Bytes the handle holds that are not handle data are the host's: left alone.
    host.taken.clear();
    // The length is given because the data holds zero bytes, at which a plain C string would end:
    // 4 letters and two groups of 4 bytes make 12. Unlike the read-only handle, this one is not
    // even handed back to the host.
    host.handle = std::make_shared<ZVH::Handle>(QByteArray("ZVHD\x01\x00\x00\x00\xff\xff\xff\x7f", 12));
    EXPECT_FALSE(Save());
    EXPECT_TRUE(host.taken.empty());
    EXPECT_TRUE(pm->projectHasChanged());

    // Written and taken: unchanged, the save mark cleared, the section flag passed on.
    host.handle = std::make_shared<ZVH::Handle>(HandleBytes(QString()));
    EXPECT_TRUE(Save(true));
    EXPECT_FALSE(pm->projectHasChanged());
    EXPECT_EQ(pm->saveMark(), 0);
    EXPECT_TRUE(Taken().flag(ZVH::HandleData::SectionGuids::projectFile));
    // The host took exactly what the handle holds now, so nothing was written after the hand-over.
    EXPECT_EQ(host.handle->bytes(), host.taken.back());
    // The host's bytes open as the same project.
    auto reopened =
        FLNT_ProjectManager::createFromHandle(Taken().data(ZVH::HandleData::SectionGuids::projectFile));
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->toByteArray(true), pm->toByteArray(true));
    // 40 is the out point that SetUp gave pm, so the playback range went through the bytes and
    // back.
    EXPECT_EQ(reopened->playbackOutPoint(false), 40u);
}

TEST_F(InteractiveHostTest, NoProjectManagerAnswersFalse) {
    host.handle = std::make_shared<ZVH::Handle>(HandleBytes(QString()));
    // Built without setPM, unlike the adapter in Save, so there is a host and a handle but no
    // project to write.
    GUI::KestrelInteractiveHost adapter(host, pm->callbacks());
    EXPECT_FALSE(adapter.saveProjectToHandle(false, false));
    EXPECT_TRUE(host.taken.empty());
    EXPECT_TRUE(adapter.isInteractive());
    // className gives this name only if the class has a meta-object of its own, through Q_OBJECT;
    // without one it would give the nearest base that has it.
    EXPECT_STREQ(adapter.metaObject()->className(), "GUI::KestrelInteractiveHost");
    EXPECT_TRUE(adapter.inherits("Foliant::KestrelHost"));
}

}  // namespace
