// One running program of a name per device root.
//
// The first start takes an exclusive lock on <root>/run/<name>.lock, held for its whole life
// (the kernel drops it however the process ends), and listens on <root>/run/<name>.sock. A
// later start finds the lock taken and connects: the first answers once its start-up is
// done, after bringing its main window to the front, and the later one ends having started
// nothing. A first one that dies before answering frees the lock, and the waiting start then
// becomes the first itself. The run folder is the user's own (0700) and a peer of another
// user is refused. Claim runs before the toolkit exists; Serve and StartedUp on the UI
// thread.
#pragma once

#include <string>
#include <vector>

namespace platform::ui {

class SingleInstance {
public:
    enum class Claim { First, BroughtToFront, NoAnswer };

    SingleInstance() = default;
    // Gives the lock up and removes the socket (first start only).
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // First: this process runs the program (also when the run folder cannot be used: then
    // nothing guards against a second start). BroughtToFront: another one runs and showed
    // its window. NoAnswer: another one holds the lock but did not answer within 20 s (said
    // on standard error).
    Claim TryClaim(const std::wstring &name);
    // Accepts later starts on the UI thread; they are answered once StartedUp ran.
    void Serve();
    // The main window exists: answers the starts that waited, and every later one at once.
    void StartedUp();

private:
    void Accept();
    void Answer(int peer);

    int lock_ = -1;
    int listener_ = -1;
    std::string socketPath_;
    bool startedUp_ = false;
    std::vector<int> waiting_;
};

} // namespace platform::ui
