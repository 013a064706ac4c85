// The newsletter sign-up: the address check over Unicode white space, and the submit machine against a fake
// engine whose sign-up requests the test answers.
#include "Quor/Interface/Models/EmailSignup.h"
#include "tests/support/FakeInterfaceEngine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using quor::EmailSignupModel;
using Phase = EmailSignupModel::Phase;
namespace EmailCheck = quor::EmailCheck;

// Typed text is trimmed and checked by EmailCheck, and EmailSignupModel carries it from editing
// through sending to thanks or an error message. The first two tests call the check directly. The
// others drive the model with edit and submit, then answer the request by calling the callback
// that the fake engine kept in pendingSignups. This lets a test act between sending and answer,
// even destroying the model there.
TEST(EmailCheck, AddressesAreCheckedTrimmedAsAPersonReadsThem) {
    struct Case {
        const char* text;
        bool ok;
        const char* sent; // what goes to the newsletter when ok
    };
    const std::string longLocal(240, 'a');
    const Case cases[] = {
        {" a@b.co ", true, "a@b.co"},
        {"a@b.co", true, "a@b.co"},
        {"a@b..de", true, "a@b..de"},
        {"first.last+tag@mail.example.org", true, "first.last+tag@mail.example.org"},
        {"\u00a0a@b.co\u00a0", true, "a@b.co"}, // no-break spaces
        {"\u3000a@b.co\u2028", true, "a@b.co"}, // ideographic space, line separator
        {"\t\na@b.co\r\n", true, "a@b.co"},
        {"jö@exämple.de", true, "jö@exämple.de"}, // letters beyond ASCII are not white space
        {"a@b.c", false, ""},
        {"a b@c.de", false, ""},
        {"a\u00a0b@c.de", false, ""}, // a no-break space inside
        {"a@b\u2009c.de", false, ""}, // a thin space inside
        {"a@b@c.de", false, ""},
        {"", false, ""},
        {"   ", false, ""},
        {"\u00a0\u00a0", false, ""},
        {"@b.co", false, ""},
        {"a@.co", false, ""},
        {"a@b.co.", false, ""},
        {"a@bco", false, ""},
        {"a@b.c.d", false, ""},
        {"\xff@b.co", false, ""}, // not UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The check is given the trimmed text, as it would refuse the spaces at the ends. The
        // trimmed form is compared only for good addresses, since nothing else is sent.
        const std::string address = EmailCheck::trimmed(c.text);
        EXPECT_EQ(EmailCheck::looksLikeAddress(address), c.ok);
        if (c.ok) {
            EXPECT_EQ(address, c.sent);
        }
    }
}

TEST(EmailCheck, AnAddressLongerThanAMailPathCarriesIsRefused) {
    const std::string domain = "@example.com";
    // The domain takes 12 of the 254 characters, leaving 242 for the local part; one more makes
    // 255 and is refused.
    const std::string atLimit = std::string(EmailCheck::kMaxLength - domain.size(), 'a') + domain;
    EXPECT_TRUE(EmailCheck::looksLikeAddress(atLimit));
    EXPECT_FALSE(EmailCheck::looksLikeAddress("a" + atLimit));
    // Counted in characters, not bytes: 254 characters in 255 bytes pass.
    const std::string wide = std::string(EmailCheck::kMaxLength - domain.size() - 1, 'a') + "é" + domain;
    EXPECT_TRUE(EmailCheck::looksLikeAddress(wide));
    EXPECT_FALSE(EmailCheck::looksLikeAddress("a" + wide));
}

class SignupMachine : public ::testing::Test {
protected:
    SignupMachine() {
        model = std::make_unique<EmailSignupModel>(engine, "Want an email?");
        model->onChange = [this] { ++changes; };
        model->onSignedUp = [this] { ++signedUp; };
    }
    quor::testing::FakeInterfaceEngine engine;
    // Held by pointer so that a test can destroy the model while a request is out; the engine
    // stays alive with the fixture.
    std::unique_ptr<EmailSignupModel> model;
    int changes = 0;
    int signedUp = 0;
};

TEST_F(SignupMachine, AGoodAddressIsSentTrimmedOnceAndSuccessIsRemembered) {
    model->edit(" a@b.co ");
    EXPECT_TRUE(model->canSubmit());
    model->submit();
    EXPECT_EQ(model->state().phase, Phase::sending);
    EXPECT_FALSE(model->canSubmit());
    EXPECT_EQ(model->text(), " a@b.co ") << "the field keeps what was typed";
    // Return again while the request is out starts no second one.
    model->submit();
    model->submit();
    ASSERT_EQ(engine.pendingSignups.size(), 1u);
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"subscribeEmail(a@b.co)"}));

    // Answers the request as the newsletter service would. Success must store the flag, show the
    // thanks and call onSignedUp once.
    engine.pendingSignups[0](true);
    EXPECT_EQ(model->state().phase, Phase::done);
    EXPECT_EQ(model->shows(), EmailSignupModel::Shows::thanks);
    EXPECT_EQ(engine.calls.back(), "setFlag(emailSignedUp)");
    EXPECT_EQ(signedUp, 1);
}

TEST_F(SignupMachine, AFailedRequestShowsWhyAndLeavesTheFormForAnotherTry) {
    model->edit("a@b.co");
    model->submit();
    engine.pendingSignups[0](false);
    EXPECT_EQ(model->state(), (EmailSignupModel::State{Phase::invalid, EmailSignupModel::kFailed}));
    EXPECT_EQ(model->shows(), EmailSignupModel::Shows::form);
    EXPECT_EQ(signedUp, 0);
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"subscribeEmail(a@b.co)"})) << "nothing stored";
    // The invalid phase doesn't block another try, even without an edit. The fake keeps answered
    // requests in its list, so the second one makes the size 2.
    model->submit();
    EXPECT_EQ(engine.pendingSignups.size(), 2u);
}

TEST_F(SignupMachine, ABadAddressSendsNothingAndTypingClearsTheMessage) {
    for (const char* text : {"", "   ", "a@b.c"}) {
        SCOPED_TRACE(text);
        model->edit(text);
        // An empty field cannot be submitted by the button, but Return checks it all the same.
        EXPECT_EQ(model->canSubmit(), std::string(text) != "");
        model->submit();
        EXPECT_EQ(model->state(), (EmailSignupModel::State{Phase::invalid, EmailSignupModel::kBadAddress}));
        model->edit(std::string(text) + "x");
        EXPECT_EQ(model->state().phase, Phase::idle);
    }
    EXPECT_TRUE(engine.calls.empty());
}

// The fake still holds the callback after the model is destroyed. A late success must then neither
// store the flag nor call onSignedUp, so the list of calls stays as it was.
TEST_F(SignupMachine, AnAnswerAfterTheViewIsGoneTouchesNothing) {
    model->edit("a@b.co");
    model->submit();
    model.reset();
    engine.pendingSignups[0](true);
    EXPECT_EQ(signedUp, 0);
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"subscribeEmail(a@b.co)"}));
}

TEST_F(SignupMachine, TheSignedUpCallbackMayDropTheView) {
    // The callback destroys the model that is calling it, so the model must not use its own
    // members after that call. The flag has to be stored all the same.
    model->onSignedUp = [this] { model.reset(); };
    model->edit("a@b.co");
    model->submit();
    engine.pendingSignups[0](true);
    EXPECT_EQ(model, nullptr);
    EXPECT_EQ(engine.calls.back(), "setFlag(emailSignedUp)");
}

TEST_F(SignupMachine, AnEarlierSignUpShowsTheLabelWithoutHeadingUntilAFreshSignUpThanks) {
    EXPECT_EQ(model->heading(), "Want an email?");
    EXPECT_EQ(model->shows(), EmailSignupModel::Shows::form);
    // The flag is set after the model was built and still changes what it shows, so it is read at
    // the time of asking. An earlier sign-up gives signedUpBefore; thanks belongs to one made in
    // this model.
    engine.flags["emailSignedUp"] = true;
    EXPECT_EQ(model->shows(), EmailSignupModel::Shows::signedUpBefore);
    EXPECT_EQ(model->heading(), std::nullopt);

    EmailSignupModel untitled(engine, "");
    // Clearing the flag makes sure that the missing heading comes from the empty title and not
    // from the earlier sign-up.
    engine.flags["emailSignedUp"] = false;
    EXPECT_EQ(untitled.heading(), std::nullopt);
}

} // namespace
