// Helpers of the windowing tests: running the Qt events for a bounded real time, and an
// automation callback given as a lambda.
#pragma once

#include <platform/ui/automation.h>

#include <functional>

namespace uitest {

// Creates the Qt application (offscreen) once per process.
void StartUi();

// Dispatches messages (PeekMessageW) until done() holds or maxMs of real time went by.
// Returns done().
bool PumpUntil(const std::function<bool()> &done, int maxMs = 10000);

// Installs f as the automation callback for the life of the object.
class OnModal {
public:
    explicit OnModal(std::function<void(const AutomationEvent &)> f);
    ~OnModal();
    OnModal(const OnModal &) = delete;
    OnModal &operator=(const OnModal &) = delete;

private:
    std::function<void(const AutomationEvent &)> f_;
};

// Calls f every few milliseconds from a thread timer until it returns true or maxMs of real
// time passed; on time-out calls onTimeout. Runs in whatever loop is active.
void Repeat(const std::function<bool()> &f, const std::function<void()> &onTimeout,
            int maxMs = 10000);

} // namespace uitest
