// Wrong guesses of a sign-in password or of a room's meeting password slow down the guesser: each
// answer after a wrong one is held longer. Whatever the addresses, one account or room is judged
// at most ten times a second; a peer that gave its secret right before keeps a lane of its own, so
// strangers never keep its owner out. Held answers go out as the service's clock (the test's)
// passes their time: no test waits for them.
#include "LocalServiceSupport.h"

#include <cstdio>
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

// The waits after 1, 2, ... wrong guesses of one guesser: 100 ms doubling, at most 5 s.
const int kGuesserWaits[] = {100, 200, 400, 800, 1600, 3200, 5000, 5000};
// The refusal of a guess that found no turn: judged nothing, answered at once.
const int kTooManyTries = 10006;

}  // namespace

TEST(GuessThrottle, TheGuesserWaitsLongerAfterEachWrongGuess)
{
    meetingservice::GuessThrottle throttle;
    const qint64 t = 1000;
    EXPECT_EQ(throttle.delayMs("A", t), 0);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i + 1);
        throttle.countWrong("A", "secret", t);
        EXPECT_EQ(throttle.delayMs("A", t), kGuesserWaits[i]);
        EXPECT_EQ(throttle.delayMs("B", t), 0);
    }
    // Forgotten a quarter of an hour after the last wrong guess.
    EXPECT_EQ(throttle.delayMs("A", t + 15 * 60 * 1000 - 1), 5000);
    EXPECT_EQ(throttle.delayMs("A", t + 15 * 60 * 1000), 0);
    const qint64 later = t + 20 * 60 * 1000;
    // A right guess clears the guesser's wrong guesses at that secret, and only those: two wrong
    // at "secret" and one at "other", then "other" given right, leave the wait of two.
    throttle.countWrong("A", "secret", later);
    throttle.countWrong("A", "secret", later);
    throttle.countWrong("A", "other", later);
    throttle.clear("A", "other", later);
    EXPECT_EQ(throttle.delayMs("A", later), kGuesserWaits[1]);
    throttle.clear("A", "third", later);
    EXPECT_EQ(throttle.delayMs("A", later), kGuesserWaits[1]) << "a secret it never guessed wrong forgives nothing";
    throttle.clear("A", "secret", later);
    EXPECT_EQ(throttle.delayMs("A", later), 0);
    throttle.countWrong("A", "secret", later);
    EXPECT_EQ(throttle.delayMs("A", later), kGuesserWaits[0]) << "counted afresh";
    // The service's own limits are these.
    const Limits limits;
    EXPECT_EQ(limits.guessDelayMs, 100);
    EXPECT_EQ(limits.maxGuessDelayMs, 5000);
    EXPECT_EQ(limits.guessMemoryMs, 15 * 60 * 1000);
}

// Guessers from ever new addresses, ten every 10 ms for 3 s, half of them fresh and half that
// guessed wrong before: the secret is judged at most ten times a second (each half five), after a
// burst of one second's worth; no guess waits more than a second for its turn after its own wait.
TEST(GuessThrottle, ASecretIsJudgedAtMostTenTimesASecondWhateverTheGuessers)
{
    meetingservice::GuessThrottle throttle;
    const qint64 start = 1000;
    int judged = 0;
    int refused = 0;
    int longestWait = 0;
    for (qint64 t = start; t < start + 3000; t += 10) {
        for (int i = 0; i < 10; ++i) {
            const QString guesser = QStringLiteral("%1-%2").arg(t).arg(i);
            if (i % 2 == 1)
                throttle.countWrong(guesser, "secret", t - 60 * 1000);  // its own wait is long over
            const int wait = throttle.takeTurn(guesser, "secret", t);
            if (wait < 0) {
                ++refused;
                continue;
            }
            longestWait = qMax(longestWait, wait);
            if (t + wait < start + 3000)
                ++judged;
        }
    }
    std::printf("3 s of 1000 guessers a second at one secret: %d judged, %d refused, longest wait %d ms\n", judged, refused, longestWait);
    EXPECT_LE(judged, 3 * 10 + 10);
    EXPECT_GE(judged, 3 * 10) << "the turns are used, not lost";
    EXPECT_LE(longestWait, 100 + 1000) << "a repeated guesser's own 100 ms, then a second at most for its turn";
    // Another secret's turns are its own.
    EXPECT_EQ(throttle.takeTurn("fresh", "other", start + 3000), 0);
}

// A guesser whose wrong guesses were all at the secret it then gave right is forgiven whole: it
// comes fresh again, and takes the turns kept for those (the owner who mistyped once is not
// put among repeated guessers elsewhere), while repeated guessers have taken every other turn.
TEST(GuessThrottle, AGuesserForgivenAllItsWrongGuessesComesFreshAgain)
{
    meetingservice::GuessThrottle throttle;
    const qint64 t = 1000;
    throttle.countWrong("owner", "account", t - 60 * 1000);
    throttle.clear("owner", "account", t - 60 * 1000);
    for (int i = 0; i < 100; ++i) {
        const QString guesser = QStringLiteral("repeated-%1").arg(i);
        throttle.countWrong(guesser, "elsewhere", t - 60 * 1000);  // its own wait is long over
        throttle.takeTurn(guesser, "room", t);
    }
    EXPECT_EQ(throttle.takeTurn("newcomer", "room", t), 0) << "a guesser never seen comes fresh";
    EXPECT_EQ(throttle.takeTurn("owner", "room", t), 0);
}

// The rules a throttle has without being given any are the service's.
TEST(GuessThrottle, ItsOwnRulesAreTheServices)
{
    const meetingservice::GuessThrottle::Rules rules;
    const Limits limits;
    EXPECT_EQ(rules.firstDelayMs, 100);
    EXPECT_EQ(rules.maxGuesserDelayMs, 5000);
    EXPECT_EQ(rules.targetGuessesPerSecond, 10);
    EXPECT_EQ(rules.maxTargetDelayMs, 1000);
    EXPECT_EQ(rules.memoryMs, 15 * 60 * 1000);
    EXPECT_EQ(rules.trustMs, 30LL * 24 * 3600 * 1000);
    EXPECT_EQ(rules.maxRecords, limits.maxGuessRecords);
    EXPECT_EQ(rules.maxTrustedPerTarget, 64);
    EXPECT_EQ(limits.maxTrustedGuessersPerSecret, 64);
}

// The throttle keeps at most maxRecords secrets' turns (and guessers): past that, the record that
// lapses first makes room, so guesses at ever new secrets cannot grow it without end.
TEST(GuessThrottle, ItRemembersAtMostItsRecordsOfTurns)
{
    meetingservice::GuessThrottle throttle;
    meetingservice::GuessThrottle::Rules rules;
    rules.maxRecords = 2;
    throttle.setRules(rules);
    const qint64 t = 1000;
    // Takes every turn of the secret there is at the time; how many.
    const auto takeAll = [&](const char* secret, qint64 at) {
        int taken = 0;
        while (throttle.takeTurn(QStringLiteral("g%1").arg(taken), secret, at) >= 0)
            ++taken;
        return taken;
    };
    EXPECT_EQ(takeAll("s1", t), 10) << "five at once and five within the second";
    EXPECT_EQ(throttle.takeTurn("fresh", "s1", t), -1);
    // Two other secrets, taken a moment later (their records lapse later), push out the first's.
    takeAll("s2", t + 100);
    takeAll("s3", t + 100);
    EXPECT_EQ(throttle.takeTurn("fresh", "s1", t + 100), 0);
}

// Wrong guesses are remembered for each guesser and secret as well as for each guesser, so that a
// right answer forgives those at its own secret only: that record too holds at most maxRecords,
// whatever a flood guesses. With 64 of them, a guesser trying 5,000 secrets and 5,000 guessers
// one secret each leave 64 records of any kind, not one per guess; a throttle given no rules
// holds the service's 4,096, also past 4,100 guesses.
TEST(GuessThrottle, ItRemembersAtMostItsRecordsOfWrongGuesses)
{
    meetingservice::GuessThrottle throttle;
    meetingservice::GuessThrottle::Rules rules;
    rules.maxRecords = 64;
    throttle.setRules(rules);
    const qint64 t = 1000;
    for (int i = 0; i < 5000; ++i)
        throttle.countWrong("flood", QStringLiteral("secret-%1").arg(i), t + i);
    EXPECT_EQ(throttle.mostRecords(), 64);
    for (int i = 0; i < 5000; ++i)
        throttle.countWrong(QStringLiteral("guesser-%1").arg(i), "account", t + 5000 + i);
    EXPECT_EQ(throttle.mostRecords(), 64);

    ASSERT_EQ(meetingservice::GuessThrottle::Rules().maxRecords, 4096);
    ASSERT_EQ(Limits().maxGuessRecords, 4096);
    meetingservice::GuessThrottle unset;
    for (int i = 0; i < 4100; ++i)
        unset.countWrong("flood", QStringLiteral("secret-%1").arg(i), t + i);
    EXPECT_EQ(unset.mostRecords(), 4096);
}

// While strangers take every turn of a secret, a guesser that gave it right before is not kept
// waiting for one; a guesser that never did is refused at once rather than held past a second.
TEST(GuessThrottle, AGuesserThatGaveTheSecretRightKeepsALaneOfItsOwn)
{
    meetingservice::GuessThrottle throttle;
    const qint64 t = 1000;
    throttle.clear("owner", "secret", t);
    EXPECT_TRUE(throttle.isTrusted("owner", "secret", t + 1));
    EXPECT_FALSE(throttle.isTrusted("owner", "other", t + 1));
    for (int i = 0; i < 100; ++i)
        throttle.takeTurn(QStringLiteral("stranger-%1").arg(i), "secret", t + 10);
    EXPECT_EQ(throttle.takeTurn("newcomer", "secret", t + 10), -1);
    EXPECT_EQ(throttle.takeTurn("owner", "secret", t + 10), 0);
    // The lane lasts thirty days.
    EXPECT_TRUE(throttle.isTrusted("owner", "secret", t + 30LL * 24 * 3600 * 1000 - 1));
    EXPECT_FALSE(throttle.isTrusted("owner", "secret", t + 30LL * 24 * 3600 * 1000));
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

    // A sign-in from the address answered without a socket: its ret, -503 when refused as busy.
    int signInFrom(const QString& peer, const QString& account, const QString& password)
    {
        const QJsonObject answer = answerSignIn(peer, account, password);
        return answer.isEmpty() ? -503 : answer.value(QStringLiteral("ret")).toInt(-1);
    }

    QByteArray signInRequest(const QString& account, const QString& password)
    {
        return postRequest(QStringLiteral("/ovk2api/v1/auth/login"), signInForm(account, password));
    }

    // A check as the client sends it, with a guest's room token of the room: a right password
    // admits that token.
    QByteArray passwordCheck(const QString& password)
    {
        if (m_guestToken.isEmpty())
            m_guestToken = get(QStringLiteral("/ovk2api/v1/auth/get_room_token"), params({{"room_id", "800200"}, {"name", "Ann"}}))
                               .value(QStringLiteral("room_token")).toString();
        EXPECT_FALSE(m_guestToken.isEmpty());
        return getRequest(QStringLiteral("/ovk2api/v1/room/room_pass_validate"),
                          params({{"room_id", "800200"}, {"password", md5Hex(password)}, {"token", m_guestToken}}));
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
    QString m_guestToken;
};

TEST_F(ServiceGuesses, TheLimitsAreAsStated)
{
    const Limits limits;
    EXPECT_EQ(limits.guessDelayMs, 100);
    EXPECT_EQ(limits.maxGuessDelayMs, 5000);
    EXPECT_EQ(limits.targetGuessesPerSecond, 10);
    EXPECT_EQ(limits.maxTargetGuessDelayMs, 1000) << "the longest a guess waits for its turn";
    EXPECT_EQ(limits.guessMemoryMs, 15 * 60 * 1000);
    EXPECT_EQ(limits.trustedGuesserMs, 30LL * 24 * 3600 * 1000);
    EXPECT_EQ(limits.maxHeldGuesses, 256);
}

// A stranger guesses the host's password from one address; the host signs in from another while
// a guess of the stranger's is held: he gets in at once, the stranger waits 5 s a guess, and a
// further guess of the stranger's meanwhile is refused unjudged by the throttle's own answer.
TEST_F(ServiceGuesses, AStrangersWrongPasswordsSlowTheStrangerNotTheOwner)
{
    guessesInARow([&] { return signInRequest(kHostAccount, kWrong); }, 8, 10101);
    EXPECT_EQ(service->signInDelay(kStrangerAddress), 5000);
    EXPECT_EQ(service->signInDelay(kOwnerAddress), 0);

    auto guess = sendFrom(signInRequest(kHostAccount, kWrong), kStranger);
    // While it is held, a further guess from the stranger is refused without being judged, even
    // with the right password.
    const qint64 blocks = service->decryptedBlocks();
    const int sessions = service->sessionCount();
    auto again = sendFrom(signInRequest(kHostAccount, QStringLiteral("host1234")), kStranger);
    EXPECT_EQ(retOf(*again), kTooManyTries);
    EXPECT_EQ(service->decryptedBlocks(), blocks + 1) << "only the address was read";
    EXPECT_EQ(service->sessionCount(), sessions);

    auto owner = sendFrom(signInRequest(kHostAccount, QStringLiteral("host1234")), kOwner);
    EXPECT_EQ(retOf(*owner), 0);
    EXPECT_EQ(service->heldGuesses(), 1);
    EXPECT_EQ(heldFor(*guess, 5000), 10101);

    // The owner's sign-in cleared nothing of the stranger's; a quarter of an hour without a
    // wrong guess does.
    EXPECT_EQ(service->signInDelay(kStrangerAddress), 5000);
    advance(15 * 60 * 1000);
    EXPECT_EQ(service->signInDelay(kStrangerAddress), 0);
}

// A guess held at one account, or one room, never refuses a guess at another from the same
// address (every client of a loopback service shares 127.0.0.1): the guesser's wait slows the
// other sign-in, and it is judged, right, after it; the held guess is answered after its own.
TEST_F(ServiceGuesses, AGuessHeldAtOneSecretNeverRefusesAGuessAtAnother)
{
    guessesInARow([&] { return signInRequest(kHostAccount, kWrong); }, 3, 10101);
    auto held = sendFrom(signInRequest(kHostAccount, kWrong), kStranger);
    ASSERT_EQ(service->heldGuesses(), 1);
    auto other = sendFrom(signInRequest(QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234")), kStranger);
    EXPECT_EQ(service->heldGuesses(), 2) << "held, not refused";
    // Each is judged as it comes, its answer held: the other waits as a fourth guess would.
    pass(kGuesserWaits[2]);
    EXPECT_EQ(retOf(*held), 10101);
    pass(kGuesserWaits[3] - kGuesserWaits[2]);
    EXPECT_EQ(retOf(*other), 0) << "the other account signs in";

    // A meeting password likewise: a check held at 800200 does not refuse one at another room.
    guessesInARow([&] { return passwordCheck(kWrong); }, 2, 10103);
    auto heldCheck = sendFrom(passwordCheck(kWrong), kStranger);
    ASSERT_EQ(service->heldGuesses(), 1);
    auto otherRoom = sendFrom(getRequest(QStringLiteral("/ovk2api/v1/room/room_pass_validate"),
                                         params({{"room_id", "800100"}, {"password", md5Hex(kWrong)}})),
                              kStranger);
    EXPECT_EQ(service->heldGuesses(), 2) << "held, not refused";
    pass(kGuesserWaits[1]);
    EXPECT_EQ(retOf(*heldCheck), 10103);
    pass(kGuesserWaits[2] - kGuesserWaits[1]);
    EXPECT_EQ(retOf(*otherRoom), 10103) << "judged";
}

// 300 addresses guess at one account, and at one room's meeting password, a guess every 10 ms for
// 6 s (each address every 3 s): at most ten guesses a second are judged (after a first second's
// burst), the others are refused at once with the throttle's answer. Meanwhile the owner, who gave
// the secret right from his address before, has his answer within the second, and a newcomer
// either so or the throttle's answer, never a 503. The seconds are the service's clock, which the
// test moves: a busy machine changes none of the figures.
TEST_F(ServiceGuesses, ManyAddressesGuessingOneSecretAreJudgedAtMostTenTimesASecond)
{
    const int kAddresses = 300;
    const int kStepMs = 10;
    const int kSteps = 600;
    struct Kind {
        const char* name;
        std::function<QByteArray(const QString&)> request;  // by the password
        QString password;
        int wrongRet;
    };
    const Kind kinds[] = {
        {"sign-in", [&](const QString& password) { return signInRequest(kHostAccount, password); }, QStringLiteral("host1234"), 10101},
        {"meeting password", [&](const QString& password) { return passwordCheck(password); }, QStringLiteral("board42"), 10103},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // The owner's earlier sign-in (or check) from his address.
        EXPECT_EQ(retOf(*sendFrom(kind.request(kind.password), kOwner)), 0);
        int judgedAtOnce = 0;
        int refused = 0;
        int other = 0;
        std::vector<std::unique_ptr<RawPeer>> held;
        for (int step = 0; step < kSteps; ++step) {
            const int heldBefore = service->heldGuesses();
            auto peer = sendFrom(kind.request(kWrong), 0x7F000100 + quint32(step % kAddresses));  // 127.0.1.0 ...
            if (service->heldGuesses() > heldBefore) {
                held.push_back(std::move(peer));  // waits for its turn; judged then
            } else {
                const int ret = retOf(*peer);
                ret == kind.wrongRet ? ++judgedAtOnce : ret == kTooManyTries ? ++refused : ++other;
            }
            if (step == kSteps / 2) {
                auto owner = sendFrom(kind.request(kind.password), kOwner);
                auto newcomer = sendFrom(kind.request(kind.password), 0x7F0000F0);
                for (int ms = 0; ms < 1000; ms += kStepMs)
                    pass(kStepMs);
                EXPECT_EQ(retOf(*owner), 0) << "the owner had his answer within a second";
                const int late = retOf(*newcomer);
                EXPECT_TRUE(late == 0 || late == kTooManyTries) << late;
            }
            pass(kStepMs);
        }
        pass(kGuesserWaits[7] + 1000);
        for (auto& peer : held)
            EXPECT_EQ(retOf(*peer), kind.wrongRet);
        const int judged = judgedAtOnce + int(held.size());
        std::printf("%s: %d guesses from %d addresses in %d ms: %d judged, %d refused by the throttle, %d otherwise\n",
                    kind.name, kSteps, kAddresses, kSteps * kStepMs, judged, refused, other);
        // The guesses' 6 s and the owner's second: seven seconds of ten, and a second's burst.
        EXPECT_LE(judged, (kSteps * kStepMs / 1000 + 1) * 10 + 10);
        EXPECT_EQ(other, 0) << "no 503, no other answer";
        EXPECT_EQ(service->heldGuesses(), 0);
        advance(15 * 60 * 1000);
    }
}

// One address guesses the host's password (or room 800200's) and, after every two wrong guesses,
// gives right a secret it knows: its own account's password, or an open room's empty one. The
// right answer forgives only the wrong guesses at that secret, so the guesser's wait goes on
// doubling: over 20 s of the service's clock it has at most the 9 guesses judged that its own
// waits allow (100 ms doubling up to 5 s: answered at 0, 0.1, 0.3, 0.7, 1.5, 3.1, 6.3, 11.3 and
// 16.3 s), about 0.47 a second, where wiping its wait each time let it have 6 a second.
TEST_F(ServiceGuesses, ARightAnswerAtOneSecretForgivesNoWrongGuessAtAnother)
{
    struct Kind {
        const char* name;
        std::function<QByteArray()> wrong;
        std::function<QByteArray()> known;
        int wrongRet;
    };
    const Kind kinds[] = {
        {"the host's password, the guesser's own account between",
         [&] { return signInRequest(kHostAccount, kWrong); },
         [&] { return signInRequest(QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234")); }, 10101},
        {"room 800200's password, an open room's between", [&] { return passwordCheck(kWrong); },
         [&] {
             return getRequest(QStringLiteral("/ovk2api/v1/room/room_pass_validate"),
                               params({{"room_id", "800100"}, {"password", md5Hex(QString())}}));
         },
         10103},
    };
    const qint64 kWindowMs = 20 * 1000;
    const int kMostJudged = 9;
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        qint64 elapsed = 0;
        int judged = 0;
        int known = 0;
        for (int n = 0; elapsed < kWindowMs; ++n) {
            const bool right = n % 3 == 2;
            auto peer = sendFrom(right ? kind.known() : kind.wrong(), kStranger);
            while (service->heldGuesses() > 0) {
                pass(10);
                elapsed += 10;
            }
            const int ret = retOf(*peer);
            if (elapsed >= kWindowMs)
                break;
            if (right)
                known += ret != kind.wrongRet && ret != kTooManyTries && ret != kNoAnswer;
            else
                judged += ret == kind.wrongRet;
        }
        std::printf("%s: %d wrong guesses judged in %lld ms, %d right answers between\n", kind.name, judged,
                    static_cast<long long>(kWindowMs), known);
        EXPECT_GE(known, 1) << "the guesser did give the other secret right";
        EXPECT_LE(judged, kMostJudged);
        advance(15 * 60 * 1000);
    }
}

// A user who mistyped his password and then gave it right is forgiven: his address's next
// sign-in owes no wait, at his own account or at another. The wrong one is counted under the
// account the e-mail names, the same one whoever encrypted it and however often.
TEST_F(ServiceGuesses, AMistypedPasswordIsForgivenOnceTheRightOneIsGiven)
{
    const QString address = QStringLiteral("10.20.0.1");
    for (int wrong = 1; wrong <= 3; ++wrong) {
        SCOPED_TRACE(wrong);
        for (int i = 0; i < wrong; ++i)
            EXPECT_EQ(signInFrom(address, kHostAccount, kWrong), 10101);
        EXPECT_GT(service->signInDelay(address), 0);
        EXPECT_EQ(signInFrom(address, kHostAccount, QStringLiteral("host1234")), 0);
        EXPECT_EQ(service->signInDelay(address), 0) << "forgiven";
    }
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
    // Past the bound any guess that would wait is refused by the throttle, and counts against its
    // address as a wrong one.
    EXPECT_EQ(retOf(*sendFrom(signInRequest(QStringLiteral("nobody@talvane.test"), kWrong), kThird)), kTooManyTries);
    EXPECT_EQ(service->signInDelay(QStringLiteral("127.0.0.4")), 200);
    // One that owes no wait is not held up by the others.
    EXPECT_EQ(retOf(*sendFrom(signInRequest(QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234")), 0x7F000005)), 0);
    pass(100);
    EXPECT_EQ(retOf(*first), 10101);
    EXPECT_EQ(retOf(*third), 10101);
    EXPECT_EQ(service->heldGuesses(), 0);
}

// The meeting password: the guesser's checks and room tokens asked with a password are slowed
// as sign-ins are; a member checking from elsewhere is answered at once, and the right password
// is still taken after its wait.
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
    EXPECT_EQ(service->roomPasswordDelay(kStrangerAddress), 5000);
    EXPECT_EQ(service->roomPasswordDelay(kOwnerAddress), 0);
    EXPECT_EQ(service->signInDelay(kStrangerAddress), 0) << "sign-ins are counted apart";

    auto guess = sendFrom(passwordCheck(kWrong), kStranger);
    EXPECT_EQ(retOf(*sendFrom(passwordCheck(kWrong), kStranger)), kTooManyTries);
    EXPECT_EQ(retOf(*sendFrom(passwordCheck(QStringLiteral("board42")), kOwner)), 0);
    EXPECT_EQ(heldFor(*guess, 5000), 10103);
    auto right = sendFrom(passwordCheck(QStringLiteral("board42")), kStranger);
    EXPECT_EQ(heldFor(*right, 5000), 0);
    EXPECT_EQ(service->roomPasswordDelay(kStrangerAddress), 0);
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

// One account signing in right from address after address (625 of them, past the 512 records of
// all that the test lets the service keep in place of its 4,096: each sign-in costs two private
// key operations) keeps at most 64 of them trusted, its own oldest making room, and never takes
// another account's owner's lane: afterwards, while strangers take every turn of the host's
// account, the host signing in from the address he signed in from before is let in each time
// (5 of 5).
TEST_F(ServiceGuesses, OneAccountSignedInFromManyAddressesTakesNoOtherOwnersLane)
{
    ASSERT_EQ(Limits().maxGuessRecords, 4096);
    ASSERT_EQ(Limits().maxTrustedGuessersPerSecret, 64);
    setLimits([](Limits& l) { l.maxGuessRecords = 512; });
    ASSERT_EQ(signInFrom(kOwnerAddress, kHostAccount, QStringLiteral("host1234")), 0);
    for (int i = 0; i < 625; ++i) {
        advance(200);  // one of the account's turns for newcomers comes each 200 ms
        ASSERT_EQ(signInFrom(QStringLiteral("10.4.%1.%2").arg(i / 256).arg(i % 256), QStringLiteral("demo@talvane.test"),
                             QStringLiteral("demo1234")), 0) << "sign-in " << i;
    }
    int letIn = 0;
    int strangersRefused = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        for (int i = 0; i < 20; ++i)
            strangersRefused += signInFrom(QStringLiteral("10.5.%1.%2").arg(attempt).arg(i), kHostAccount, kWrong) == kTooManyTries;
        letIn += signInFrom(kOwnerAddress, kHostAccount, QStringLiteral("host1234")) == 0;
        advance(2000);
    }
    EXPECT_GT(strangersRefused, 0) << "the strangers took every turn there was";
    EXPECT_EQ(letIn, 5);
}

// Which addresses are accounts does not show under a flood: an address's own turns are taken by
// guesses at it whether it is an account or not, and a guess at any other address, account or
// not, is judged (10101) meanwhile. Thirty guesses from fresh addresses flood the one address, or
// thirty made-up addresses one each; then a fresh address guesses.
TEST_F(ServiceGuesses, AnAccountAndAnAddressThatIsNoneAreAnsweredAlikeUnderAFlood)
{
    const QString account = QStringLiteral("demo@talvane.test");
    const QString madeUp = QStringLiteral("ghost@talvane.test");
    struct Case {
        const char* name;
        QString flooded;  // empty: thirty made-up addresses, one guess each
        QString probed;
        int ret;
    };
    const Case cases[] = {
        {"made-up addresses flooded, an account probed", QString(), account, 10101},
        {"made-up addresses flooded, another made-up one probed", QString(), madeUp, 10101},
        {"an account flooded, another address probed", account, madeUp, 10101},
        {"a made-up address flooded, an account probed", madeUp, account, 10101},
        {"an account flooded and probed", account, account, kTooManyTries},
        {"a made-up address flooded and probed", madeUp, madeUp, kTooManyTries},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        advance(60 * 1000);  // the turns of the case before are long free
        for (int i = 0; i < 30; ++i, ++n)
            signInFrom(QStringLiteral("10.6.%1.%2").arg(n / 256).arg(n % 256),
                       c.flooded.isEmpty() ? QStringLiteral("made-up-%1@talvane.test").arg(n) : c.flooded, kWrong);
        EXPECT_EQ(signInFrom(QStringLiteral("10.7.0.%1").arg(n / 30), c.probed, kWrong), c.ret);
    }
}

// 100 fixed addresses guess the host's password, each once a second, for ten seconds; from the
// sixth second on the host signs in right, each second from an address he never used, after the
// guessers' round: he is let in each time (5 of 5). Guesses refused unjudged count against their
// address as wrong ones do, so the guessers no longer come fresh after their first second, and the
// turns kept for those that do are left to the owner.
TEST_F(ServiceGuesses, FixedGuessingAddressesDoNotKeepAnOwnerFromANewAddressOut)
{
    int letIn = 0;
    int strangersRefused = 0;
    for (int second = 0; second < 10; ++second) {
        for (int i = 0; i < 100; ++i)
            strangersRefused += signInFrom(QStringLiteral("10.9.0.%1").arg(i), kHostAccount, kWrong) == kTooManyTries;
        if (second >= 5)
            letIn += signInFrom(QStringLiteral("10.10.0.%1").arg(second), kHostAccount, QStringLiteral("host1234")) == 0;
        advance(1000);
    }
    EXPECT_GT(strangersRefused, 0) << "the guessers took every turn there was";
    EXPECT_EQ(letIn, 5);
}
