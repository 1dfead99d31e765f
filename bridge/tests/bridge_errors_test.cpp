/*
 * Checks the small fixed contracts of the bridge: what a thrown exception carries, which text a
 * user sees for an engine code, the status strings, the constant bases and the switch for threaded
 * image readers. The tests are independent except for the last, which reads the result of a call
 * made during static initialization. That call has to come before other uses of the switch in the
 * process, because the cleanup of the old settings key happens on the first call only.
 */
#include <gtest/gtest.h>

#include "applib/product_settings.h"
#include "bridge/bridge_errors.h"
#include "bridge/solve_manager.h"
#include "bridge/solver_base.h"
#include "bridge/static_values.h"

TEST(BridgeErrors, ThrowCarriesSourceLineTitleMessageAndKind) {
    struct Case {
        QString message;
        QString expected;
    };
    // The two cases take the two paths of the message: an empty one is replaced by the title,
    // while a non-empty one stays as given. The accented letter makes the UTF-8 comparison below
    // cover a character that takes two bytes.
    for (const Case& c : {Case{"", "Title"}, Case{"Message \u00e9", "Message \u00e9"}}) {
        try {
            Foliant::throwException<Trivex::CorvexDataException>("CorvexData", 63, "Title", c.message);
            FAIL() << "no throw";
        } catch (const FLNT_Exception& e) {
            EXPECT_EQ(e.source(), "CorvexData");
            EXPECT_EQ(e.line(), 63);
            EXPECT_EQ(e.title(), "Title");
            EXPECT_EQ(e.message(), c.expected);  // an empty message carries the title
            EXPECT_EQ(e.messageUtf8(), c.expected.toStdString());
            EXPECT_STREQ(e.kind(), "CorvexData Exception");
        }
    }
    // Read through references to the base class, so the texts must come from the dynamic type.
    const FLNT_OperationFailed failed("s", 1, "t", "m");
    const FLNT_OperationCancelledByUser cancelled("s", 1, "t", "m");
    EXPECT_STREQ(static_cast<const FLNT_Exception&>(failed).kind(), "Operation failed");
    EXPECT_STREQ(static_cast<const FLNT_Exception&>(cancelled).kind(), "Operation cancelled by user");
}

TEST(BridgeErrors, UserMessagesOfEngineCodes) {
    const std::pair<int, QString> cases[] = {
        {0, "No error"},
        {1, "Error processing Corvex project file.\n"},
        {2, ""},
        {3, "Failed to set the current locale."},
        {4, "Error with corvex project."},
        {5, "Error"},
        {6, "Error"},
        {7, "Failed to get a frame."},
        {8, "Error"},
        {9, "Error"},
    };
    // The engine's own text is set on purpose: the expected results show that the message depends
    // on the code alone.
    for (const auto& [code, text] : cases) {
        const Trivex::SolverBase::Error error{static_cast<CorvexLib::ErrorCode>(code), "engine text"};
        EXPECT_EQ(error.userMessage(), text) << code;
    }
    // The comparison above can't tell a null QString from an empty one, since Qt treats them as
    // equal, so null is checked separately.
    const Trivex::SolverBase::Error silent{CorvexLib::SilentError, ""};
    EXPECT_TRUE(silent.userMessage().isNull());
}

TEST(BridgeErrors, StatusTextsAndBases) {
    using Status = Trivex::SolveManager::SolveStatus;
    EXPECT_EQ(Status::Success, "Success");
    EXPECT_EQ(Status::Failure, "Failed");
    EXPECT_EQ(Status::Cancelled, "Cancelled");
    EXPECT_EQ(Status::AbortedBadVideoIO, "AbortedBadVideoIO");
    EXPECT_EQ(Trivex::SolveManager::SettingName::enableThreadedImageReaders,
              "/CameraSolve/EnableCorvexThreadedImageRead");

    // Engine (x, y, z) is (x, z, -y) in the project's world.
    const Gavot::Vector3 y = Trivex::worldFromSolverBasis * Gavot::Vector3(0, 1, 0);
    const Gavot::Vector3 z = Trivex::worldFromSolverBasis * Gavot::Vector3(0, 0, 1);
    EXPECT_EQ(y, Gavot::Vector3(0, 0, -1));
    EXPECT_EQ(z, Gavot::Vector3(0, 1, 0));
    // Three different components expose a swapped axis or a lost sign.
    EXPECT_EQ(Trivex::worldFromSolverBasis * Gavot::Vector3(2, 3, 5), Gavot::Vector3(2, 5, -3));
    EXPECT_EQ(Trivex::cameraToSolverBasis, Gavot::Matrix33::identity());
    EXPECT_EQ(Trivex::unitScale, Gavot::Vector3(1, 1, 1));
}

// The first ask of the process, made while the program loads (other tests
// of this program run solves, which ask for the switch too).
struct BeFirstAsk {
    // Both flags start at the value the test rejects, so it passes only if the constructor has
    // stored real results.
    bool answer = true;
    bool oldKeyLeft = true;
    BeFirstAsk() {
        // With the current key gone, the answer can't come from a value left by an earlier run.
        Product::Settings::remove(Trivex::SolveManager::SettingName::enableThreadedImageReaders);
        Product::Settings::setValue("/CameraSolve/DisableCorvexThreadedImageRead", true);
        answer = Trivex::SolveManager::useThreadedImageReaders();
        oldKeyLeft = Product::Settings::contains("/CameraSolve/DisableCorvexThreadedImageRead");
    }
};
const BeFirstAsk beFirstAsk;

TEST(BridgeErrors, ThreadedReadersOffUnlessSetOldKeyDroppedOnce) {
    const QString oldKey = "/CameraSolve/DisableCorvexThreadedImageRead";
    const QString key = Trivex::SolveManager::SettingName::enableThreadedImageReaders;
    EXPECT_FALSE(beFirstAsk.answer);
    EXPECT_FALSE(beFirstAsk.oldKeyLeft);
    Product::Settings::setValue(oldKey, true);
    Product::Settings::setValue(key, true);
    EXPECT_TRUE(Trivex::SolveManager::useThreadedImageReaders());
    EXPECT_TRUE(Product::Settings::contains(oldKey));  // removed on the first call only
    Product::Settings::remove(oldKey);
    Product::Settings::remove(key);
    // The switch was true a moment ago, so this also shows that the setting is read again on later
    // calls.
    EXPECT_FALSE(Trivex::SolveManager::useThreadedImageReaders());
}
