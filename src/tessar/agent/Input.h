#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace tessar {
namespace agent {

// The agents' view of the operator's buttons: which named buttons (key texts,
// "shift", "control", "alternate") are held, and for how many frames.
class Input {
public:
    static Input* instance();

    void pressButton(const std::string& name);
    void releaseButton(const std::string& name);

    bool isButtonPressed(const std::string& name) const;
    std::set<std::string> getPressedButtons() const;
    // Presses of that button since the last clear(), repeats included.
    int getPressCount(const std::string& name) const;
    // Frames the button has been held for, counted by update().
    std::uint64_t getHeldFrames(const std::string& name) const;

    // Once per rendered frame: ages the held buttons.
    void update();
    std::uint64_t getUpdateCount() const;

    // Releases everything and forgets the counts.
    void clear();

private:
    Input() = default;

    mutable std::mutex mutex;
    std::map<std::string, std::uint64_t> held;
    std::map<std::string, int> pressCounts;
    std::uint64_t updates = 0;
};

} // namespace agent
} // namespace tessar
