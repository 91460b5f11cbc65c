#pragma once
// Wrong guesses of a secret (an account's password, a room's meeting password) slow down the one
// who guesses: each answer to a guesser after a wrong guess waits, longer after each further one.
// The secret guessed at is slowed for everybody as well, but only for a short, bounded time, so
// that a stranger's guesses never keep the secret's owner out. The clock is the caller's.
#include <QString>

#include "ExpiringMap.h"

namespace meetingservice {

class GuessThrottle {
public:
    struct Rules {
        int firstDelayMs = 100;               // the wait after one wrong guess; each further one doubles it
        int maxGuesserDelayMs = 5 * 1000;     // the most a guesser waits
        int maxTargetDelayMs = 1000;          // the most anyone waits for a secret guessed at by others
        qint64 memoryMs = 15 * 60 * 1000LL;   // wrong guesses are forgotten this long after the last
        int maxRecords = 4096;                // guessers and secrets remembered, each
    };

    void setRules(const Rules& rules);

    // How long the answer to the next guess of guesser at target waits, in milliseconds: the
    // guesser's own wait or the target's bounded one, whichever is longer.
    int delayMs(const QString& guesser, const QString& target, qint64 now);
    // One more wrong guess of guesser, and at target unless it is empty (the caller leaves out
    // secrets that do not exist, so that made-up names fill no records).
    void countWrong(const QString& guesser, const QString& target, qint64 now);
    // A right guess: the guesser's and the target's wrong guesses are forgotten.
    void clear(const QString& guesser, const QString& target);

private:
    int delayAfter(ExpiringMap<int>& records, const QString& key, int ceilingMs, qint64 now);

    Rules m_rules;
    ExpiringMap<int> m_guessers;   // guesser -> wrong guesses in a row
    ExpiringMap<int> m_targets;    // secret guessed at -> wrong guesses in a row, from anyone
};

}  // namespace meetingservice
