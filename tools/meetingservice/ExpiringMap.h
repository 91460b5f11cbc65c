#pragma once
// The meeting service's keeping of what lapses: sessions, tokens, keys, lives, calls and the
// records of guesses each live in a map of this kind, which forgets an entry at its own time and
// never holds more than its capacity, so that nothing a peer makes the service keep grows without
// bound. Each entry is someone's (an account's, an address's, a room's, a secret's), and one owner
// holds at most its share: whoever fills the map pushes out only its own entries and those the
// store says nobody uses, never what another owner uses.
#include <limits>

#include <QHash>
#include <QString>
#include <QStringList>

namespace meetingservice {

// Entries that lapse at a time of their own, each of an owner. The map never holds more than its
// capacity, nor one owner more than its share.
template <typename V>
class ExpiringMap {
public:
    struct Entry {
        V value;
        qint64 expiresAt;
        quint64 order;   // insertion order
        QString owner;   // whose it is; empty for a map without owners
    };

    // Entries in all (at least 1).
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

    // Calls fn(key, entry) for each entry that has not lapsed.
    template <typename Fn>
    void forEach(qint64 now, Fn fn)
    {
        dropLapsed(now);
        for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
            fn(it.key(), it.value());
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
        return removeLowest(pred, [](const QString&, const Entry&) { return 0; }, nullptr);
    }

    void remove(const QString& key) { m_entries.remove(key); }

    // Makes room for one more entry of owner, who holds at most share entries (at least 1):
    // first where the owner holds its share (one of its own entries goes), then where the map is
    // full (anyone's). Which entries may go, and in what order, is the store's: rank(key, entry)
    // is lowest for what goes first (of equal ranks the entry that lapses first, then the
    // oldest), and negative for an entry that must not make room. The keys that went are added
    // to gone. False when no entry may make the room needed (what went meanwhile stays gone).
    template <typename Rank>
    bool makeRoom(const QString& owner, int share, qint64 now, Rank rank, QStringList* gone = nullptr)
    {
        const auto own = [&owner](const QString&, const Entry& e) { return e.owner == owner; };
        if (!makeRoomAmong(own, share, now, rank, gone))
            return false;
        while (m_entries.size() >= m_capacity)
            if (!removeLowest([](const QString&, const Entry&) { return true; }, rank, gone))
                return false;
        return true;
    }

    // Makes room for one more among the entries the filter names (a share within an owner's,
    // such as one maker's lives within its room's), which hold at most share (at least 1): of
    // them, those rank lets go go as in makeRoom(). False when none may go.
    template <typename Filter, typename Rank>
    bool makeRoomAmong(Filter filter, int share, qint64 now, Rank rank, QStringList* gone = nullptr)
    {
        dropLapsed(now);
        int count = 0;
        for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
            count += filter(it.key(), it.value()) ? 1 : 0;
        for (; count >= qMax(1, share); --count)
            if (!removeLowest(filter, rank, gone))
                return false;
        return true;
    }

    // Keeps value under key as owner's, once makeRoom() has made room for it; false, keeping
    // nothing, when it could not. A key already kept is replaced and needs no room.
    template <typename Rank>
    bool insert(const QString& key, const V& value, const QString& owner, int share, qint64 expiresAt, qint64 now,
                Rank rank, QStringList* gone = nullptr)
    {
        dropLapsed(now);
        if (!m_entries.contains(key) && !makeRoom(owner, share, now, rank, gone))
            return false;
        m_entries.insert(key, Entry{value, expiresAt, m_nextOrder++, owner});
        return true;
    }

    // Without owners: the entry that would lapse first makes room.
    void insert(const QString& key, const V& value, qint64 expiresAt, qint64 now)
    {
        insert(key, value, QString(), std::numeric_limits<int>::max(), expiresAt, now,
               [](const QString&, const Entry&) { return 0; });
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
    // Removes, of the entries the filter names and rank lets go, the one of the lowest rank (of
    // those the first to lapse, then the oldest); false when there is none.
    template <typename Filter, typename Rank>
    bool removeLowest(Filter filter, Rank rank, QStringList* gone)
    {
        auto chosen = m_entries.end();
        int chosenRank = 0;
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (!filter(it.key(), it.value()))
                continue;
            const int r = rank(it.key(), it.value());
            if (r < 0)
                continue;
            if (chosen == m_entries.end() || r < chosenRank
                || (r == chosenRank && (it->expiresAt < chosen->expiresAt
                                        || (it->expiresAt == chosen->expiresAt && it->order < chosen->order)))) {
                chosen = it;
                chosenRank = r;
            }
        }
        if (chosen == m_entries.end())
            return false;
        if (gone)
            gone->append(chosen.key());
        m_entries.erase(chosen);
        return true;
    }

    QHash<QString, Entry> m_entries;
    int m_capacity = std::numeric_limits<int>::max();
    quint64 m_nextOrder = 0;
};

}  // namespace meetingservice
