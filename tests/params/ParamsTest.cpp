// The parameter list: indexed access that creates records, counts, copying, and the owner chain
// that words the missing-subscript error.

#include "broker/params/Params.h"
#include "platform/Errors.h"
#include "tests/support/Raised.h"

#include <gtest/gtest.h>

#include <string>

namespace orvek {
namespace {

// Stands in for the broker component, which owns the list in the layer above.
class TestOwner final : public TParamsOwner {
public:
    explicit TestOwner(std::string name) : name_(std::move(name)) {}
    std::string ComponentName() const override { return name_; }

private:
    std::string name_;
};

// An owner whose name cannot be had.
class FailingOwner final : public TParamsOwner {
public:
    std::string ComponentName() const override { throw Exception("no name"); }
};

std::string MissingMessage(const TMult& mult, const std::string& subscript) {
    return test::Raised<Exception>([&] { (void)mult.Item(subscript); }).Message();
}

TEST(TParamsTest, IndexedAccessCreatesSlotsAndRecords) {
    TParams params;
    EXPECT_EQ(params.Count(), 0);
    TParamRecord& third = params[2];
    EXPECT_EQ(params.Count(), 3);
    EXPECT_EQ(params.Peek(0), nullptr); // skipped slots stay empty until read
    EXPECT_EQ(params.Peek(2), &third);

    for (int i = 0; i < 3; ++i) {
        const TParamRecord& p = params[i];
        EXPECT_EQ(p.Kind, pkUndefined);
        EXPECT_EQ(p.Value, "");
        EXPECT_EQ(p.Mult.Count(), 0);
        EXPECT_EQ(p.Mult.Name(), "Mult");
        EXPECT_EQ(p.Mult.Owner(), &p);
        EXPECT_EQ(p.Owner(), &params);
        EXPECT_EQ(params.IndexOf(&p), i);
    }
    EXPECT_EQ(&params[2], &third); // the same record on every read
    EXPECT_EQ(params.Count(), 3);

    EXPECT_THROW(params[-1], EListIndexError);
    EXPECT_EQ(params.Count(), 3);
    params.Clear();
    EXPECT_EQ(params.Count(), 0);
}

TEST(TParamsTest, RecordsAfterClearAreFresh) {
    TestOwner broker("B1");
    TParams params(&broker);
    for (int i = 0; i < 3; ++i) {
        params[i].Kind = pkList;
        params[i].Value = "old";
        params[i].Mult["0"] = "x";
        params[i].Mult["Y"] = "y";
    }
    params.Clear();
    for (int i = 0; i < 3; ++i) {
        const TParamRecord& p = params[i];
        EXPECT_EQ(p.Kind, pkUndefined);
        EXPECT_EQ(p.Value, "");
        EXPECT_EQ(p.Mult.Count(), 0);
        EXPECT_EQ(p.Mult.FirstSubscript(), "");
        EXPECT_EQ(p.Mult.IndexOfSubscript("Y"), -1);
        EXPECT_EQ(p.Owner(), &params);
        EXPECT_EQ(p.Mult.Owner(), &p);
    }
    EXPECT_EQ(MissingMessage(params[2].Mult, "Y"), "B1.Param[2].Mult[Y]\r\nis undefined");
}

TEST(TParamsTest, KindsKeepTheirWireOrder) {
    EXPECT_EQ(sizeof(TParamKind), 1u);
    EXPECT_EQ(static_cast<int>(pkLiteral), 0);
    EXPECT_EQ(static_cast<int>(pkReference), 1);
    EXPECT_EQ(static_cast<int>(pkList), 2);
    EXPECT_EQ(static_cast<int>(pkUndefined), 3);
}

TEST(TParamsTest, CountIsSixteenBitsWide) {
    TParams params;
    params[65534];
    EXPECT_EQ(params.Count(), 65535);
    params[65535];
    EXPECT_THROW(params.Count(), ERangeError);
}

TEST(TParamsTest, AssignMakesAnIndependentDeepCopy) {
    TParams source;
    source[0].Kind = pkLiteral;
    source[0].Value = "abc";
    source[2].Kind = pkList;
    source[2].Value = "ignored";
    source[2].Mult["B"] = "2";
    source[2].Mult["a"] = "1";

    TParams copy;
    copy[5].Value = "old";
    copy.Assign(source);
    ASSERT_EQ(copy.Count(), 3);
    EXPECT_EQ(copy[0].Kind, pkLiteral);
    EXPECT_EQ(copy[0].Value, "abc");
    EXPECT_EQ(copy[1].Kind, pkUndefined); // a slot never read comes over as a fresh record
    EXPECT_EQ(copy[2].Kind, pkList);
    EXPECT_EQ(copy[2].Value, "ignored");
    EXPECT_EQ(copy[2].Mult.FirstSubscript(), "B");
    EXPECT_EQ(copy[2].Mult.NextSubscript("B", 1), "a");
    EXPECT_EQ(copy[2].Mult.Owner(), &copy[2]);

    copy[0].Value = "changed";
    copy[2].Mult["B"] = "changed";
    copy[2].Mult["new"] = "x";
    EXPECT_EQ(source[0].Value, "abc");
    EXPECT_EQ(source[2].Mult.Item("B"), "2");
    EXPECT_EQ(source[2].Mult.Count(), 2);

    copy.Assign(copy); // assigning a list to itself keeps it
    EXPECT_EQ(copy.Count(), 3);
    EXPECT_EQ(copy[0].Value, "changed");
}

TEST(TParamsTest, MissingSubscriptNamesTheOwnerChain) {
    TestOwner broker("RPCBroker1");
    TParams owned(&broker);
    owned[0].Kind = pkList;
    EXPECT_EQ(MissingMessage(owned[0].Mult, "KEY"),
              "RPCBroker1.Param[0].Mult[KEY]\r\nis undefined");

    TestOwner unnamed("");
    TParams unnamedList(&unnamed);
    EXPECT_EQ(MissingMessage(unnamedList[3].Mult, "K"),
              "TRPCBroker_instance.Param[3].Mult[K]\r\nis undefined");

    // A list without an owner (the broker's temporary copies) names the store alone.
    TParams free;
    EXPECT_EQ(MissingMessage(free[1].Mult, "X"), "Mult[X]\r\nis undefined");

    // A failure while walking the owners leaves the plain text.
    FailingOwner failing;
    TParams failingList(&failing);
    EXPECT_EQ(MissingMessage(failingList[0].Mult, "X"), "Mult[X]\r\nis undefined");

    // The owner can be set once the broker exists.
    free.SetOwner(&broker);
    EXPECT_EQ(MissingMessage(free[1].Mult, "X"), "RPCBroker1.Param[1].Mult[X]\r\nis undefined");
}

} // namespace
} // namespace orvek
