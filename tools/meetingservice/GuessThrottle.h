#pragma once
// Wrong guesses of a secret (an account's password, a room's meeting password) slow down the one
// who guesses: each answer to a guesser after a wrong guess waits, longer after each further one.
// Whatever the guessers' addresses, a secret is judged only so many times a second: a guess finds
// the next free turn of its secret, and where none is free within a second it is refused unjudged.
// Guessers that once gave the secret right keep a lane of their own, so that strangers taking the
// secret's turns do not keep its owner out. What it remembers of one secret (its turns, its
// trusted guessers) makes room only among that secret's own records, and the turns of made-up
// secrets (addresses that are no account) only among themselves: asked by the thousand, neither
// pushes out a real secret's. The clock is the caller's.
#include <QString>

#include "ExpiringMap.h"

namespace meetingservice {

class GuessThrottle {
public:
    struct Rules {
        int firstDelayMs = 100;               // the wait after one wrong guess; each further one doubles it
        int maxGuesserDelayMs = 5 * 1000;     // the most a guesser waits
        // Guesses judged per second at one secret, from guessers that have not given it right
        // before: half of them for guessers with no wrong guess remembered, half for the others.
        int targetGuessesPerSecond = 10;
        int maxTargetDelayMs = 1000;          // the longest a guess waits for its secret's turn
        qint64 memoryMs = 15 * 60 * 1000LL;   // wrong guesses are forgotten this long after the last
        qint64 trustMs = 30LL * 24 * 3600 * 1000;  // a right guess keeps its guesser's lane this long
        int maxRecords = 4096;                // guessers, secrets' turns and trusted guessers remembered, each
        int maxTrustedPerTarget = 64;         // trusted guessers of one secret; its own oldest makes room
    };

    // With the service's rules (see Rules) until setRules() gives others.
    GuessThrottle() { setRules(Rules()); }
    void setRules(const Rules& rules);

    // How long the guesser's own wrong guesses make its next answer wait, in milliseconds.
    int delayMs(const QString& guesser, qint64 now);
    // Takes the turn at which the guess of guesser at target may be judged: the wait until then
    // (at least the guesser's own wait), or -1 when the target's turns are taken for longer than
    // maxTargetDelayMs (the guess is then refused unjudged and counts nothing). A made-up target
    // (madeUp: no secret stands behind it) has turns of its own as a real one has, so that its
    // answers are alike; they are kept apart from the real targets' turns.
    int takeTurn(const QString& guesser, const QString& target, qint64 now, bool madeUp = false);
    // Whether the guesser gave the target right within trustMs (its lane is its own).
    bool isTrusted(const QString& guesser, const QString& target, qint64 now);
    // One more wrong guess of guesser at target.
    void countWrong(const QString& guesser, const QString& target, qint64 now);
    // A right guess: the guesser's wrong guesses at target are forgotten (those at other secrets
    // still make it wait), and it is trusted at target (where the target's own trusted guessers
    // or the records of all leave room: another secret's are never pushed out).
    void clear(const QString& guesser, const QString& target, qint64 now);

    // The records kept now of the kind that holds most (guessers, their wrong guesses at each
    // secret, secrets' turns, trusted guessers): never more than maxRecords, for tests and logs.
    int mostRecords() const;

private:
    Rules m_rules;
    ExpiringMap<int> m_guessers;     // guesser -> wrong guesses in a row, at any secret
    ExpiringMap<int> m_wrongAt;           // guesser and secret -> those of them at that secret
    ExpiringMap<qint64> m_turns;          // secret and lane -> when its next turn is free
    ExpiringMap<qint64> m_madeUpTurns;    // the same for made-up secrets
    ExpiringMap<bool> m_trusted;          // guesser and secret -> gave it right; the secret's
};

}  // namespace meetingservice
