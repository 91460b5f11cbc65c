// The wait a wrong guess earns its guesser, and the turns at which a secret is judged.
#include "GuessThrottle.h"

#include <QtGlobal>

namespace meetingservice {

namespace {

// Doubling stops here; the ceiling is reached long before.
const int kMaxDoublings = 30;

QString pairKey(const QString& a, const QString& b)
{
    return a + QLatin1Char('\n') + b;
}

}  // namespace

void GuessThrottle::setRules(const Rules& rules)
{
    m_rules = rules;
    m_guessers.setCapacity(rules.maxRecords);
    m_wrongAt.setCapacity(rules.maxRecords);
    m_turns.setCapacity(rules.maxRecords);
    m_madeUpTurns.setCapacity(rules.maxRecords);
    m_trusted.setCapacity(rules.maxRecords);
}

int GuessThrottle::delayMs(const QString& guesser, qint64 now)
{
    // A lapsed record counts for nothing (and is dropped).
    const auto* entry = m_guessers.find(guesser, now);
    const int failures = entry ? entry->value : 0;
    if (failures <= 0)
        return 0;
    const qint64 delay = qint64(qMax(0, m_rules.firstDelayMs)) << qMin(failures - 1, kMaxDoublings);
    return int(qMin<qint64>(delay, qMax(0, m_rules.maxGuesserDelayMs)));
}

bool GuessThrottle::isTrusted(const QString& guesser, const QString& target, qint64 now)
{
    return !target.isEmpty() && m_trusted.find(pairKey(guesser, target), now);
}

int GuessThrottle::takeTurn(const QString& guesser, const QString& target, qint64 now, bool madeUp)
{
    const int own = delayMs(guesser, now);
    if (isTrusted(guesser, target, now))
        return own;
    // Guessers with a wrong guess remembered and those without share out the secret's turns
    // apart: a crowd of repeated guessers does not take the turns of one who comes fresh.
    const bool fresh = !m_guessers.find(guesser, now);
    const int perSecond = qMax(1, m_rules.targetGuessesPerSecond / 2);
    const qint64 interval = qMax<qint64>(1, 1000 / perSecond);
    const QString key = pairKey(target, fresh ? QStringLiteral("fresh") : QStringLiteral("again"));
    // The turns not used in the last second may be taken at once (a burst of one second's
    // worth); after them one turn each interval.
    ExpiringMap<qint64>& turns = madeUp ? m_madeUpTurns : m_turns;
    const auto* entry = turns.find(key, now);
    const qint64 earliest = now + own;
    const qint64 free = qMax(entry ? entry->value : 0, earliest - (perSecond - 1) * interval);
    const qint64 turn = qMax(earliest, free);
    if (turn - earliest > qMax(0, m_rules.maxTargetDelayMs))
        return -1;
    turns.insert(key, free + interval, free + interval + 1000, now);
    return int(turn - now);
}

void GuessThrottle::countWrong(const QString& guesser, const QString& target, qint64 now)
{
    const auto* entry = m_guessers.find(guesser, now);
    m_guessers.insert(guesser, entry ? entry->value + 1 : 1, now + m_rules.memoryMs, now);
    const QString key = pairKey(guesser, target);
    const auto* at = m_wrongAt.find(key, now);
    m_wrongAt.insert(key, at ? at->value + 1 : 1, now + m_rules.memoryMs, now);
}

void GuessThrottle::clear(const QString& guesser, const QString& target, qint64 now)
{
    // Only the wrong guesses at this secret are forgiven: an address that knows one secret (its
    // own account, an open room's empty password) must not wipe, between its guesses, the wait
    // its guesses at another earn. A count pushed out of the records forgives less, never more.
    const QString key = pairKey(guesser, target);
    const auto* at = m_wrongAt.find(key, now);
    auto* entry = m_guessers.find(guesser, now);
    if (entry && at && entry->value > at->value)
        entry->value -= at->value;
    else if (at)
        m_guessers.remove(guesser);
    m_wrongAt.remove(key);
    if (target.isEmpty())
        return;
    // Only the target's own trusted guessers make room: one account signed in from address after
    // address never takes another's owner's lane.
    m_trusted.insert(pairKey(guesser, target), true, target, m_rules.maxTrustedPerTarget, now + m_rules.trustMs, now,
                     [&target](const QString&, const ExpiringMap<bool>::Entry& e) { return e.owner == target ? 0 : -1; });
}

int GuessThrottle::mostRecords() const
{
    return qMax(qMax(m_guessers.size(), m_wrongAt.size()), qMax(qMax(m_turns.size(), m_madeUpTurns.size()), m_trusted.size()));
}

}  // namespace meetingservice
