// The wait a wrong guess earns, for its guesser and, bounded, for the secret it was aimed at.
#include "GuessThrottle.h"

#include <QtGlobal>

namespace meetingservice {

namespace {

// Doubling stops here; the ceiling is reached long before.
const int kMaxDoublings = 30;

}  // namespace

void GuessThrottle::setRules(const Rules& rules)
{
    m_rules = rules;
    m_guessers.setCapacity(rules.maxRecords);
    m_targets.setCapacity(rules.maxRecords);
}

int GuessThrottle::delayAfter(ExpiringMap<int>& records, const QString& key, int ceilingMs, qint64 now)
{
    // A lapsed record counts for nothing (and is dropped).
    const auto* entry = records.find(key, now);
    const int failures = entry ? entry->value : 0;
    if (failures <= 0 || key.isEmpty())
        return 0;
    const qint64 delay = qint64(qMax(0, m_rules.firstDelayMs)) << qMin(failures - 1, kMaxDoublings);
    return int(qMin<qint64>(delay, qMax(0, ceilingMs)));
}

int GuessThrottle::delayMs(const QString& guesser, const QString& target, qint64 now)
{
    return qMax(delayAfter(m_guessers, guesser, m_rules.maxGuesserDelayMs, now),
                delayAfter(m_targets, target, m_rules.maxTargetDelayMs, now));
}

void GuessThrottle::countWrong(const QString& guesser, const QString& target, qint64 now)
{
    const qint64 forgetAt = now + m_rules.memoryMs;
    const auto count = [&](ExpiringMap<int>& map, const QString& key) {
        const auto* entry = map.find(key, now);
        map.insert(key, entry ? entry->value + 1 : 1, forgetAt, now);
    };
    count(m_guessers, guesser);
    if (!target.isEmpty())
        count(m_targets, target);
}

void GuessThrottle::clear(const QString& guesser, const QString& target)
{
    m_guessers.remove(guesser);
    m_targets.remove(target);
}

}  // namespace meetingservice
