#pragma once
// The meeting service's keeping of what lapses: sessions, tokens, keys, calls and the records of
// wrong guesses each live in a map of this kind, which forgets an entry at its own time and never
// holds more than its capacity, so that nothing a peer makes the service keep grows without bound.
#include <limits>

#include <QHash>
#include <QString>

namespace meetingservice {

// Entries that lapse at a time of their own. The map never holds more than its capacity: the
// entry that would lapse first (the oldest of those) makes room for a new one.
template <typename V>
class ExpiringMap {
public:
    struct Entry {
        V value;
        qint64 expiresAt;
        quint64 order;   // insertion order
    };

    void setCapacity(int capacity) { m_capacity = capacity < 1 ? 1 : capacity; }
    int size() const { return m_entries.size(); }
    void clear() { m_entries.clear(); }

    // The entries the predicate names that have not lapsed.
    template <typename Pred>
    int countIf(qint64 now, Pred pred)
    {
        dropLapsed(now);
        int n = 0;
        for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
            if (pred(it.key(), it.value()))
                ++n;
        return n;
    }

    // Of the entries the predicate names that have not lapsed, the one kept first; null when none.
    template <typename Pred>
    Entry* findIf(qint64 now, Pred pred)
    {
        dropLapsed(now);
        Entry* first = nullptr;
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (pred(it.key(), it.value()) && (!first || it->order < first->order))
                first = &it.value();
        return first;
    }

    // Removes, of the entries the predicate names, the one that would lapse first; false when
    // the predicate names none.
    template <typename Pred>
    bool removeFirstToLapse(Pred pred)
    {
        auto first = m_entries.end();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (pred(it.key(), it.value())
                && (first == m_entries.end() || it->expiresAt < first->expiresAt
                    || (it->expiresAt == first->expiresAt && it->order < first->order)))
                first = it;
        if (first == m_entries.end())
            return false;
        m_entries.erase(first);
        return true;
    }

    void remove(const QString& key) { m_entries.remove(key); }

    void insert(const QString& key, const V& value, qint64 expiresAt, qint64 now)
    {
        dropLapsed(now);
        while (m_entries.size() >= m_capacity) {
            auto first = m_entries.begin();
            for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
                if (it->expiresAt < first->expiresAt || (it->expiresAt == first->expiresAt && it->order < first->order))
                    first = it;
            m_entries.erase(first);
        }
        m_entries.insert(key, Entry{value, expiresAt, m_nextOrder++});
    }

    // The entry while it has not lapsed, else null (a lapsed entry is dropped).
    Entry* find(const QString& key, qint64 now)
    {
        auto it = m_entries.find(key);
        if (it == m_entries.end())
            return nullptr;
        if (it->expiresAt <= now) {
            m_entries.erase(it);
            return nullptr;
        }
        return &it.value();
    }

    void dropLapsed(qint64 now)
    {
        removeIf(now, [](const QString&, const Entry&) { return false; });
    }

    // Drops the lapsed entries and those the predicate names.
    template <typename Pred>
    void removeIf(qint64 now, Pred pred)
    {
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (it->expiresAt <= now || pred(it.key(), it.value()))
                it = m_entries.erase(it);
            else
                ++it;
        }
    }

private:
    QHash<QString, Entry> m_entries;
    int m_capacity = std::numeric_limits<int>::max();
    quint64 m_nextOrder = 0;
};

}  // namespace meetingservice
