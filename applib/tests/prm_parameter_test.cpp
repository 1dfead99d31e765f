// Keyed and static values of parameters, per context and view.

#include "applib/prm_parameter.h"

#include <gtest/gtest.h>

#include <limits>

#include "applib/tests/qt_gtest.h"

namespace {

using Prm::Context;
using Prm::Parameter;
using Prm::Time;
using Prm::View;

// Tests name only what they vary: two contexts made from a time alone share view 0 and kind 3, and
// so the same set of keys.
Context prmAt(double t, int view = 0, int kind = 3) { return Context(Time::fromDouble(t), View(view), kind); }

}  // namespace

TEST(PrmContext, OrdersByTimeThenViewThenKind) {
    // The earlier time sorts first although its view and kind are larger; the next two lines do
    // the same for view and then for kind.
    EXPECT_LT(prmAt(1, 5, 9), prmAt(2, 0, 0));
    EXPECT_LT(prmAt(1, 0, 9), prmAt(1, 1, 0));
    EXPECT_LT(prmAt(1, 1, 2), prmAt(1, 1, 3));
    // The static context sorts before every frame and reads as "no frame".
    EXPECT_LT(Context::staticContext(), prmAt(0));
    EXPECT_FALSE(Context::staticContext().time.isValid());
    // The cast goes through int because turning a negative double straight into an unsigned type
    // is undefined, while int to uint32 wraps around; fromUInt then reads the wrapped value as
    // negative again.
    EXPECT_LT(Prm::Frame::fromUInt(
                  static_cast<std::uint32_t>(static_cast<int>(Time::INVALID_TIME_VALUE.toDouble()))),
              0);
    EXPECT_EQ(Prm::Frame::fromUInt(12), 12);
    EXPECT_LT(Prm::Frame::fromUInt(0xFFFFFFFFu), 0);
}

TEST(PrmParameter, StaticValuesPerViewFallBackToTheDefaultView) {
    // The constructor's 7.0 is what each view reads until something is set.
    Parameter<double> p(nullptr, "p", 7.0);
    EXPECT_EQ(p.staticValue(), 7.0);
    EXPECT_EQ(p.staticValue(View(2)), 7.0);
    p.setStaticValue(1.5);
    EXPECT_EQ(p.staticValue(View(2)), 1.5);
    // Gives view 2 a value of its own; the default view keeps 1.5.
    p.setStaticValue(2.5, View(2));
    EXPECT_EQ(p.staticValue(View(2)), 2.5);
    EXPECT_EQ(p.staticValue(), 1.5);
    // Without keys, every context reads the static value of its view.
    EXPECT_EQ(p.value(prmAt(40, 2)), 2.5);
    EXPECT_EQ(p.value(Context::staticContext(View(2))), 2.5);
    EXPECT_FALSE(p.isAnimated());
}

// Each pair of view and kind has its own keys, so the 999 and 555 at frame 15 must not disturb the
// line from 100 to 200.
TEST(PrmParameter, KeyedValuesReadExactlyBetweenAndBeyondKeys) {
    Parameter<double> p(nullptr, "p", -1.0);
    p.setValue(prmAt(10), 100.0);
    p.setValue(prmAt(20), 200.0);
    p.setValue(prmAt(15, 1), 999.0);            // another view
    p.setValue(prmAt(15, 0, 2), 555.0);         // another kind
    p.setValue(Context::staticContext(), 3.0);  // a static context sets the static value
    EXPECT_EQ(p.staticValue(), 3.0);
    EXPECT_TRUE(p.isAnimated());
    // Frame 12.5 is a quarter of the way from 10 to 20, so it reads 100 + 0.25 * 100 = 125. Before
    // the first key and after the last the nearest one holds, so view 1, with its single key,
    // reads 999 at frame 3 too.
    struct Case {
        Context at;
        double want;
    } cases[] = {
        {prmAt(10), 100.0},
        {prmAt(20), 200.0},
        {prmAt(12.5), 125.0},
        {prmAt(5), 100.0},
        {prmAt(30), 200.0},
        {prmAt(15, 1), 999.0},
        {prmAt(3, 1), 999.0},
        {prmAt(15, 0, 2), 555.0},
        {prmAt(15, 2), 3.0},  // a view without keys reads its static value
        {Context::staticContext(), 3.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(p.value(c.at), c.want) << Prm::toString(c.at).toStdString();
    EXPECT_TRUE(p.removeKey(prmAt(10)));
    // Only the key at 20 is left and frame 12 lies before it, so the value is 200 and no longer
    // 120.
    EXPECT_EQ(p.value(prmAt(12)), 200.0);
}

TEST(PrmParameter, ATimeThatIsNotANumberNeitherStoresNorFindsNorRemovesKeys) {
    // In the key order such a time matches every key of its view: stored, it
    // would overwrite one; looked up, it would find one; removed, take all.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Parameter<double> p(nullptr, "p", -1.0);
    p.setValue(prmAt(1), 10.0);
    p.setValue(prmAt(3), 30.0);
    p.setValue(prmAt(5), 50.0);
    // The description stands for the whole state, so one comparison covers keys and static values.
    const QString before = p.describe();
    p.setValue(prmAt(nan), 99.0);
    // The command form is a second way in, and executing it must be just as harmless as the direct
    // call.
    Nubo::CompositeCommand cmd;
    p.setValueCommand(prmAt(nan), 98.0, cmd);
    cmd.execute();
    EXPECT_EQ(p.describe(), before);
    EXPECT_FALSE(p.hasKey(prmAt(nan)));
    EXPECT_FALSE(p.removeKey(prmAt(nan)));
    EXPECT_EQ(p.describe(), before);
    EXPECT_EQ(p.keys().size(), 3u);
    // Midway between 10 and 30, then between 30 and 50: all three keys still have their values.
    EXPECT_DOUBLE_EQ(p.value(prmAt(2)), 20.0);
    EXPECT_DOUBLE_EQ(p.value(prmAt(4)), 40.0);
    // Keys of the same times afterwards land beside the others as before.
    p.setValue(prmAt(2), 21.0);
    EXPECT_EQ(p.keys().size(), 4u);
    EXPECT_DOUBLE_EQ(p.value(prmAt(1)), 10.0);
}

TEST(PrmParameter, NonBlendingTypesHoldTheEarlierKey) {
    Parameter<int> i(nullptr, "i", 0);
    i.setValue(prmAt(0), 1);
    i.setValue(prmAt(10), 11);
    // Just short of the second key an int still reads 1; it is neither interpolated nor rounded.
    EXPECT_EQ(i.value(prmAt(9.9)), 1);
    Parameter<QString> s(nullptr, "s");
    s.setValue(prmAt(0), "a");
    s.setValue(prmAt(2), "b");
    EXPECT_EQ(s.value(prmAt(1)), "a");
    EXPECT_EQ(s.value(prmAt(2)), "b");
    Parameter<Gavot::Vector3> v(nullptr, "v");
    v.setValue(prmAt(0), {0, 0, 0});
    v.setValue(prmAt(4), {4, 8, -4});
    // A vector does blend: frame 1 is a quarter of the way to frame 4, so (4, 8, -4) gives (1, 2,
    // -1).
    EXPECT_EQ(v.value(prmAt(1)), Gavot::Vector3(1, 2, -1));
}

TEST(PrmParameter, CommandFormsChangeNothingUntilRunAndUndoExactly) {
    // The parameter belongs to the set, so the set's description shows any change to it.
    auto owner = boost::make_shared<Prm::ParameterSet>("set");
    Parameter<float> p(owner.get(), "focal", 35.0f);
    p.setValue(prmAt(3), 50.0f);
    const QString before = owner->describe();
    // Collects a static value, a new value for the existing key at 3, and a key at 8 that does not
    // exist yet.
    Nubo::CompositeCommand cmd;
    p.appendStaticValueChange(24.0f, View::defaultViewId(), cmd);
    p.vSetValueCommand(prmAt(3), 60.0f, cmd);
    p.setValueCommand(prmAt(8), 80.0f, cmd);
    EXPECT_EQ(cmd.size(), 3u);
    EXPECT_EQ(owner->describe(), before);
    cmd.execute();
    EXPECT_EQ(p.staticValue(), 24.0f);
    EXPECT_EQ(p.value(prmAt(3)), 60.0f);
    EXPECT_EQ(p.value(prmAt(8)), 80.0f);
    const QString after = owner->describe();
    cmd.undo();
    EXPECT_EQ(owner->describe(), before);
    // Undo has to remove the key it added, not leave one behind with some earlier value.
    EXPECT_FALSE(p.hasKey(prmAt(8)));
    // Executing after an undo must give the same state as the first run.
    cmd.execute();
    EXPECT_EQ(owner->describe(), after);
}

TEST(PrmParameter, StaticValueEditAppliedAtOnceRemembersTheFirstPreviousValue) {
    Parameter<QStringList> log(nullptr, "log");
    log.setStaticValue({"one"});
    auto edit =
        boost::make_shared<Prm::ParameterStaticValueEdit<QStringList>>(log, QStringList{"one", "two"});
    edit->execute();
    EXPECT_EQ(log.staticValue(), QStringList({"one", "two"}));
    // Running again (the composite it moved into is applied later) changes nothing.
    edit->execute();
    EXPECT_EQ(log.staticValue(), QStringList({"one", "two"}));
    edit->undo();
    EXPECT_EQ(log.staticValue(), QStringList({"one"}));
}

TEST(PrmParameter, EditKeepsItsOwnerAlive) {
    Nubo::CompositeCommand cmd;
    Prm::ParameterBase* param = nullptr;
    {
        // The base set is constructed before the member, so value can register with it through
        // this.
        struct Holder : Prm::ParameterSet {
            Holder() : Prm::ParameterSet("holder"), value(this, "value", 1) {}
            Parameter<int> value;
        };
        auto holder = boost::make_shared<Holder>();
        holder->value.appendStaticValueChange(5, View::defaultViewId(), cmd);
        // A raw pointer that owns nothing: after the block it is valid only because the edit in
        // cmd holds on to the holder.
        param = &holder->value;
    }
    cmd.execute();  // the holder lives on in the edit
    EXPECT_EQ(static_cast<Parameter<int>*>(param)->staticValue(), 5);
    // The undo writes to the holder too, so the edit must keep it alive after execute as well.
    cmd.undo();
    EXPECT_EQ(static_cast<Parameter<int>*>(param)->staticValue(), 1);
}
