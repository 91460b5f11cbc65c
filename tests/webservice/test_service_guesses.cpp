// Wrong guesses of a sign-in password or of a room's meeting password slow down the guesser: each
// answer after a wrong one is held longer. The account or room guessed at is slowed for others
// only briefly, so a stranger's guesses never keep its owner out. Held answers go out as the
// service's clock (the test's) passes their time: no test waits for them.
#include "LocalServiceSupport.h"

#include <memory>

#include "GuessThrottle.h"

namespace {

const quint32 kStranger = 0x7F000002;  // 127.0.0.2
const quint32 kOwner = 0x7F000003;     // 127.0.0.3
const quint32 kThird = 0x7F000004;     // 127.0.0.4
const QString kStrangerAddress = QStringLiteral("127.0.0.2");
const QString kOwnerAddress = QStringLiteral("127.0.0.3");
const QString kHostAccount = QStringLiteral("host@talvane.test");
const QString kWrong = QStringLiteral("guess");

// The waits after 1, 2, ... wrong guesses, for the guesser and for anyone else at the same
// secret: 100 ms doubling, at most 5 s for the guesser and 1 s for the others.
const int kGuesserWaits[] = {100, 200, 400, 800, 1600, 3200, 5000, 5000};
const int kOthersWaits[] = {100, 200, 400, 800, 1000, 1000, 1000, 1000};

}  // namespace

TEST(GuessThrottle, TheGuesserWaitsLongerAfterEachWrongGuessAndOthersOnlyBriefly)
{
    meetingservice::GuessThrottle throttle;
    meetingservice::GuessThrottle::Rules rules;
    rules.firstDelayMs = 100;
    rules.maxGuesserDelayMs = 5000;
    rules.maxTargetDelayMs = 1000;
    rules.memoryMs = 15 * 60 * 1000;
    throttle.setRules(rules);
    const qint64 t = 1000;
    EXPECT_EQ(throttle.delayMs("A", "secret", t), 0);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i + 1);
        throttle.countWrong("A", "secret", t);
        EXPECT_EQ(throttle.delayMs("A", "secret", t), kGuesserWaits[i]);
        EXPECT_EQ(throttle.delayMs("A", "other", t), kGuesserWaits[i]) << "the guesser, at any secret";
        EXPECT_EQ(throttle.delayMs("B", "secret", t), kOthersWaits[i]) << "anyone else, at that secret";
        EXPECT_EQ(throttle.delayMs("B", "other", t), 0);
    }
    // A secret left empty (one that does not exist) is not remembered.
    throttle.countWrong("C", QString(), t);
    EXPECT_EQ(throttle.delayMs("D", QString(), t), 0);
    EXPECT_EQ(throttle.delayMs("C", "other", t), 100);
    // Forgotten a quarter of an hour after the last wrong guess.
    EXPECT_EQ(throttle.delayMs("A", "other", t + 15 * 60 * 1000 - 1), 5000);
    EXPECT_EQ(throttle.delayMs("A", "other", t + 15 * 60 * 1000), 0);
    // A right guess clears the guesser and the secret.
    throttle.countWrong("A", "secret", t);
    throttle.clear("A", "secret");
    EXPECT_EQ(throttle.delayMs("A", "x", t), 0);
    EXPECT_EQ(throttle.delayMs("B", "secret", t), 0);
}

// A throttle given no rules slows guesses as the service does with its own limits.
TEST(GuessThrottle, WithoutRulesItSlowsAsTheServicesLimitsDo)
{
    const Limits limits;
    meetingservice::GuessThrottle throttle;
    const qint64 t = 1000;
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i + 1);
        throttle.countWrong("A", "secret", t);
        EXPECT_EQ(throttle.delayMs("A", "other", t), kGuesserWaits[i]);
        EXPECT_EQ(throttle.delayMs("B", "secret", t), kOthersWaits[i]);
    }
    EXPECT_EQ(kGuesserWaits[7], limits.maxGuessDelayMs);
    EXPECT_EQ(kOthersWaits[7], limits.maxTargetGuessDelayMs);
    EXPECT_EQ(throttle.delayMs("A", "other", t + limits.guessMemoryMs - 1), limits.maxGuessDelayMs);
    EXPECT_EQ(throttle.delayMs("A", "other", t + limits.guessMemoryMs), 0);
}

// The throttle keeps at most maxRecords guessers and as many secrets: past that, the records
// that lapse first make room, so that guesses at ever new secrets from ever new addresses cannot
// grow it without end.
TEST(GuessThrottle, ItRemembersAtMostItsRecordsOfGuessersAndOfSecrets)
{
    meetingservice::GuessThrottle throttle;
    meetingservice::GuessThrottle::Rules rules;
    rules.maxRecords = 2;
    throttle.setRules(rules);
    throttle.countWrong("A", "s1", 1000);
    throttle.countWrong("B", "s2", 2000);
    throttle.countWrong("C", "s3", 3000);
    const qint64 t = 3000;
    EXPECT_EQ(throttle.delayMs("X", "s1", t), 0) << "the oldest secret was kept";
    EXPECT_EQ(throttle.delayMs("X", "s2", t), kOthersWaits[0]);
    EXPECT_EQ(throttle.delayMs("X", "s3", t), kOthersWaits[0]);
    EXPECT_EQ(throttle.delayMs("A", "other", t), 0) << "the oldest guesser was kept";
    EXPECT_EQ(throttle.delayMs("B", "other", t), kGuesserWaits[0]);
    EXPECT_EQ(throttle.delayMs("C", "other", t), kGuesserWaits[0]);
}

class ServiceGuesses : public LocalService {
protected:
    void SetUp() override
    {
        LocalService::SetUp();
        QObject::connect(service.get(), &meetingservice::MeetingService::requestReceived, &m_context, [this] { ++m_received; });
    }

    // Sends the request from the address and lets the service take it: answer it or hold it.
    std::unique_ptr<RawPeer> sendFrom(const QByteArray& request, quint32 from)
    {
        const int before = m_received;
        auto peer = std::make_unique<RawPeer>(service->serverPort(), from);
        EXPECT_TRUE(peer->send(request));
        EXPECT_TRUE(pumpUntil([&] { return m_received > before; }));
        return peer;
    }

    // The answer's ret, -status when refused, kNoAnswer when none came.
    static int retOf(RawPeer& peer)
    {
        const RawAnswer answer = peer.read();
        if (answer.status == 0)
            return kNoAnswer;
        return answer.status == 200 ? answer.json().value(QStringLiteral("ret")).toInt(-1) : -answer.status;
    }

    // Moves the clock by ms and lets the held answers that are due go out.
    void pass(qint64 ms)
    {
        advance(ms);
        service->releaseDueAnswers();
    }

    // The held guess is answered only once the clock has passed its wait, not a millisecond
    // before; its answer's ret.
    int heldFor(RawPeer& peer, int waitMs)
    {
        const int held = service->heldGuesses();
        EXPECT_GE(held, 1);
        pass(waitMs - 1);
        EXPECT_EQ(service->heldGuesses(), held) << "released early";
        pass(1);
        EXPECT_EQ(service->heldGuesses(), held - 1);
        return retOf(peer);
    }

    QByteArray signInRequest(const QString& account, const QString& password)
    {
        return postRequest(QStringLiteral("/ovk2api/v1/auth/login"), signInForm(account, password));
    }

    QByteArray passwordCheck(const QString& password)
    {
        return getRequest(QStringLiteral("/ovk2api/v1/room/room_pass_validate"),
                          params({{"room_id", "800200"}, {"password", md5Hex(password)}}));
    }

    // Guesses one after another from the address, each answered after its wait; the waits grow
    // as kGuesserWaits (the first guess is answered at once).
    void guessesInARow(const std::function<QByteArray()>& request, int count, int wrongRet)
    {
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            auto peer = sendFrom(request(), kStranger);
            EXPECT_EQ(i == 0 ? retOf(*peer) : heldFor(*peer, kGuesserWaits[i - 1]), wrongRet);
        }
    }

private:
    QObject m_context;
    int m_received = 0;
};

TEST_F(ServiceGuesses, TheLimitsAreAsStated)
{
    const Limits limits;
    EXPECT_EQ(limits.guessDelayMs, 100);
    EXPECT_EQ(limits.maxGuessDelayMs, 5000);
    EXPECT_EQ(limits.maxTargetGuessDelayMs, 1000) << "the longest an owner waits for a stranger's guesses";
    EXPECT_EQ(limits.guessMemoryMs, 15 * 60 * 1000);
    EXPECT_EQ(limits.maxHeldGuesses, 256);
}

// A stranger guesses the host's password from one address; the host signs in from another while
// a guess of the stranger's is held: he gets in after at most 1 s, the stranger waits 5 s a guess.
TEST_F(ServiceGuesses, AStrangersWrongPasswordsSlowTheStrangerNotTheOwner)
{
    guessesInARow([&] { return signInRequest(kHostAccount, kWrong); }, 8, 10101);
    EXPECT_EQ(service->signInDelay(kHostAccount, kStrangerAddress), 5000);
    EXPECT_EQ(service->signInDelay(QStringLiteral("demo@talvane.test"), kStrangerAddress), 5000) << "the guesser, at any account";
    EXPECT_EQ(service->signInDelay(kHostAccount, kOwnerAddress), 1000) << "the owner, briefly";

    auto guess = sendFrom(signInRequest(kHostAccount, kWrong), kStranger);
    // While it is held, a further guess from the stranger is refused without being judged, even
    // with the right password.
    const qint64 blocks = service->decryptedBlocks();
    const int sessions = service->sessionCount();
    auto again = sendFrom(signInRequest(kHostAccount, QStringLiteral("host1234")), kStranger);
    EXPECT_EQ(retOf(*again), -503);
    EXPECT_EQ(service->decryptedBlocks(), blocks + 1) << "only the address was read";
    EXPECT_EQ(service->sessionCount(), sessions);

    // The owner is not refused: his answer is held 1 s, the stranger's goes on waiting.
    auto owner = sendFrom(signInRequest(kHostAccount, QStringLiteral("host1234")), kOwner);
    EXPECT_EQ(service->heldGuesses(), 2);
    EXPECT_EQ(heldFor(*owner, 1000), 0);
    EXPECT_EQ(service->heldGuesses(), 1);
    EXPECT_EQ(heldFor(*guess, 5000 - 1000), 10101);

    // The owner's sign-in cleared the account, not the stranger.
    EXPECT_EQ(service->signInDelay(kHostAccount, QStringLiteral("127.0.0.9")), 0);
    EXPECT_EQ(service->signInDelay(kHostAccount, kStrangerAddress), 5000);
    // A quarter of an hour without a wrong guess forgets the stranger too.
    advance(15 * 60 * 1000);
    EXPECT_EQ(service->signInDelay(kHostAccount, kStrangerAddress), 0);
}

TEST_F(ServiceGuesses, HeldGuessesAreBoundedAndThoseThatOweNoWaitAreAnsweredAtOnce)
{
    setLimits([](Limits& l) { l.maxHeldGuesses = 2; });
    for (const quint32 from : {kStranger, kOwner, kThird})
        EXPECT_EQ(retOf(*sendFrom(signInRequest(QStringLiteral("nobody@talvane.test"), kWrong), from)), 10101);
    auto first = sendFrom(signInRequest(QStringLiteral("nobody@talvane.test"), kWrong), kStranger);
    auto second = sendFrom(passwordCheck(kWrong), kStranger);
    EXPECT_EQ(retOf(*second), 10103) << "a meeting password owes the sign-in's wait nothing";
    auto third = sendFrom(signInRequest(QStringLiteral("nobody@talvane.test"), kWrong), kOwner);
    EXPECT_EQ(service->heldGuesses(), 2);
    // Past the bound any guess that would wait is refused, and counts nothing.
    EXPECT_EQ(retOf(*sendFrom(signInRequest(QStringLiteral("nobody@talvane.test"), kWrong), kThird)), -503);
    EXPECT_EQ(service->signInDelay(QString(), QStringLiteral("127.0.0.4")), 100);
    // One that owes no wait is not held up by the others.
    EXPECT_EQ(retOf(*sendFrom(signInRequest(QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234")), 0x7F000005)), 0);
    pass(100);
    EXPECT_EQ(retOf(*first), 10101);
    EXPECT_EQ(retOf(*third), 10101);
    EXPECT_EQ(service->heldGuesses(), 0);
}

// The meeting password: the guesser's checks and room tokens asked with a password are slowed
// as sign-ins are; a member checking from elsewhere waits at most 1 s, and the right password is
// still taken after its wait.
TEST_F(ServiceGuesses, WrongMeetingPasswordsSlowTheGuesserLikeSignIns)
{
    int n = 0;
    guessesInARow([&] {
        // Every other guess through the token request's own password.
        if (n++ % 2 == 0)
            return passwordCheck(QStringLiteral("guess%1").arg(n));
        return getRequest(QStringLiteral("/ovk2api/v1/auth/get_room_token"),
                          params({{"room_id", "800200"}, {"name", "Eve"}, {"password", md5Hex(QStringLiteral("guess%1").arg(n))}}));
    }, 8, 10103);
    EXPECT_EQ(service->roomPasswordDelay(QStringLiteral("800200"), kStrangerAddress), 5000);
    EXPECT_EQ(service->roomPasswordDelay(QStringLiteral("800100"), kStrangerAddress), 5000) << "the guesser, at any room";
    EXPECT_EQ(service->roomPasswordDelay(QStringLiteral("800200"), kOwnerAddress), 1000);
    EXPECT_EQ(service->signInDelay(kHostAccount, kStrangerAddress), 0) << "sign-ins are counted apart";

    auto guess = sendFrom(passwordCheck(kWrong), kStranger);
    EXPECT_EQ(retOf(*sendFrom(passwordCheck(kWrong), kStranger)), -503);
    auto member = sendFrom(passwordCheck(QStringLiteral("board42")), kOwner);
    EXPECT_EQ(heldFor(*member, 1000), 0);
    EXPECT_EQ(heldFor(*guess, 5000 - 1000), 10103);
    auto right = sendFrom(passwordCheck(QStringLiteral("board42")), kStranger);
    EXPECT_EQ(heldFor(*right, 5000), 0);
    EXPECT_EQ(service->roomPasswordDelay(QStringLiteral("800200"), kStrangerAddress), 0);
}

// What no handler judges owes a slowed guess's wait nothing: right after a guess that is held,
// the invitation page and a request the service refuses by rule are answered at once, and the
// guess alone goes on waiting.
TEST_F(ServiceGuesses, PagesAndRefusalsAfterAHeldGuessAreAnsweredAtOnce)
{
    guessesInARow([&] { return passwordCheck(kWrong); }, 1, 10103);
    auto guess = sendFrom(passwordCheck(kWrong), kStranger);
    ASSERT_EQ(service->heldGuesses(), 1);

    auto invitation = sendFrom(getRequest(QStringLiteral("/j"), params({{"id", "800100"}})), kStranger);
    EXPECT_EQ(service->heldGuesses(), 1) << "the invitation page waits with the guess";
    EXPECT_EQ(invitation->read().status, 200);

    const QString refused = QStringLiteral("/ovk2api/v1/room/get_room_params");
    service->setFailure(refused, meetingservice::FailRule::status(500));
    auto failed = sendFrom(getRequest(refused, params({{"room_id", "800100"}})), kStranger);
    EXPECT_EQ(service->heldGuesses(), 1) << "the refused request waits with the guess";
    EXPECT_EQ(retOf(*failed), -500);

    EXPECT_EQ(heldFor(*guess, kGuesserWaits[0]), 10103);
}
