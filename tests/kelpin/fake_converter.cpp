/*
 * Plays a scripted conversion behind the function table the window calls: create reads the
 * behaviour, transfer acts it out on a thread of the player's own, and destroy joins that thread
 * and frees the player. Each player keeps the index of its record in g_calls, which the calling
 * side updates under g_lock. The output and the user pointer must be set before transfer, because
 * the thread reads them without a lock.
 */
#include "fake_converter.h"

#include <atomic>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

class IKpx2Player;

namespace fakeconv {
namespace {

std::mutex g_lock;
std::vector<Call> g_calls;  // guarded by g_lock

struct Player {
    size_t index = 0;
    std::string behaviour;
    std::string output;
    void* user = nullptr;
    std::thread run;
    // Atomic, as this and stop are each written on one thread and read on another.
    std::atomic<bool> transferring{false};
    std::atomic<bool> stop{false};
};

// The handle's pointer is really a Player, cast in create and cast back here, so only handles from
// create fit. Null at either level gives null.
Player* get(IKpx2Player** h) { return h && *h ? reinterpret_cast<Player*>(*h) : nullptr; }

// Takes g_lock itself, so a caller must not hold it. fn is a plain function pointer, so its lambda
// can capture nothing and the value travels beside it.
void update(size_t index, void (*fn)(Call&, bool), bool value)
{
    std::lock_guard<std::mutex> l(g_lock);
    if (index < g_calls.size())
        fn(g_calls[index], value);
}

// Empty content still creates the file, or cuts an existing one to zero bytes.
void writeOutput(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Like the media library: the MP4 is written under a working name, which takes the output's
// name only when the conversion succeeds and goes when it fails or is stopped.
std::string workingName(const Player& p) { return p.output + ".part"; }
void nameOutput(const Player& p) { std::rename(workingName(p).c_str(), p.output.c_str()); }
void discardOutput(const Player& p) { std::remove(workingName(p).c_str()); }

IKpx2Player* create(const char* path, bool)
{
    // A file that cannot be opened leaves the behaviour empty; that matches no branch in transfer,
    // which then ends without a report.
    std::ifstream in(path);
    std::string behaviour;
    std::getline(in, behaviour);
    if (behaviour == "nocreate")
        return nullptr;
    auto* p = new Player;
    p->behaviour = behaviour;
    // Held from reading the size to the push, so that the index is this record's even when two
    // players are created at once.
    std::lock_guard<std::mutex> l(g_lock);
    p->index = g_calls.size();
    Call c;
    c.source = path;
    g_calls.push_back(c);
    return reinterpret_cast<IKpx2Player*>(p);
}

bool setOutputFile(IKpx2Player** h, const char* path, bool audioOnly)
{
    Player* p = get(h);
    if (p)
        update(p->index, [](Call& c, bool v) { c.audioOnly = v; }, audioOnly);
    // A refused output has its audioOnly recorded but not its path.
    if (!p || p->behaviour == "nooutput" || p->behaviour == "taken")
        return false;
    p->output = path;
    std::lock_guard<std::mutex> l(g_lock);
    g_calls[p->index].output = path;
    return true;
}

void setUserData(IKpx2Player** h, void* user)
{
    if (Player* p = get(h))
        p->user = user;
}

#define FAKE_FLAG(name, field)                                                       \
    bool name(IKpx2Player** h, bool on)                                              \
    {                                                                                \
        Player* p = get(h);                                                          \
        if (!p)                                                                      \
            return false;                                                            \
        update(p->index, [](Call& c, bool v) { c.field = v; }, on);                  \
        return true;                                                                 \
    }
FAKE_FLAG(setVideoCrop, videoCrop)
FAKE_FLAG(setTimestamp, timestamp)
FAKE_FLAG(setMixSoleVideo, mixSoleVideo)
FAKE_FLAG(setScaleScreenv, scaleScreenv)
#undef FAKE_FLAG

bool transfer(IKpx2Player** h, kpx::ProgressFn progress, int)
{
    Player* p = get(h);
    if (!p || p->behaviour == "noop")
        return false;
    update(p->index, [](Call& c, bool v) { c.transferStarted = v; }, true);
    // Set before the thread starts: set afterwards, it could overwrite the thread's own false and
    // leave a finished transfer looking busy.
    p->transferring = true;
    p->run = std::thread([p, progress] {
        const std::string& b = p->behaviour;
        if (b == "ok") {
            progress(p->user, 30);
            writeOutput(workingName(*p), "converted");
            nameOutput(*p);
            progress(p->user, 100);
        } else if (b == "empty" || b == "byte") {
            progress(p->user, 30);
            writeOutput(workingName(*p), b == "byte" ? "x" : "");
            nameOutput(*p);
            progress(p->user, 100);
        } else if (b == "code") {
            progress(p->user, 40);
            progress(p->user, -1015);
        } else if (b == "busy" || b == "taken") {
            progress(p->user, -1022);
        } else if (b == "nooutput") {
            progress(p->user, -1001);
        } else if (b == "fail") {
            progress(p->user, 40);
            writeOutput(workingName(*p), "part");
            discardOutput(*p);
        } else if (b == "other") {
            // Goes straight to the output's name, past the working name.
            progress(p->user, 40);
            writeOutput(p->output, "another run's MP4");
        } else if (b == "stale") {
            progress(p->user, 30);
            progress(p->user, 100);
        } else if (b == "hang") {
            writeOutput(workingName(*p), "part");
            progress(p->user, 20);
            while (!p->stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            discardOutput(*p);
        }
        // Comes last, so whoever sees the transfer ended finds the files settled and no report to
        // come.
        p->transferring = false;
    });
    return true;
}

bool isTransferring(IKpx2Player** h)
{
    Player* p = get(h);
    return p && p->transferring;
}

void cancel(IKpx2Player** h)
{
    Player* p = get(h);
    if (!p)
        return;
    // Looked at before stop is set, since a "hang" run could otherwise end first and go
    // unrecorded. Must not be called from the progress callback, where the thread would join
    // itself.
    if (p->transferring)
        update(p->index, [](Call& c, bool v) { c.cancelled = v; }, true);
    p->stop = true;
    if (p->run.joinable())
        p->run.join();
}

void destroy(IKpx2Player** h)
{
    Player* p = get(h);
    if (!p)
        return;
    // The thread uses the player until it ends, so it is joined before the delete. A player
    // destroyed in mid-transfer is therefore recorded as cancelled too.
    cancel(h);
    update(p->index, [](Call& c, bool v) { c.destroyed = v; }, true);
    delete p;
}

}  // namespace

const kpx::PlayerFunctions& functions()
{
    static const kpx::PlayerFunctions f = {create,          setOutputFile, setUserData,    setVideoCrop,
                                           setTimestamp,    setMixSoleVideo, setScaleScreenv, transfer,
                                           isTransferring,  cancel,        destroy};
    return f;
}

std::vector<Call> calls()
{
    std::lock_guard<std::mutex> l(g_lock);
    return g_calls;
}

// For use when no player is alive: a remaining one keeps its old index, which could then name a
// later conversion's record.
void reset()
{
    std::lock_guard<std::mutex> l(g_lock);
    g_calls.clear();
}

}  // namespace fakeconv
