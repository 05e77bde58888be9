/*
 * A single process-wide instance tracks named buttons under one mutex. pressButton and
 * releaseButton add and remove entries in the held map, update() adds one frame to every held
 * entry and counts its own calls, and the getters read the maps. A button's held frames restart at
 * zero only after a release, while its press count grows with every press until clear().
 */
#include <tessar/agent/Input.h>

namespace tessar {
namespace agent {

Input* Input::instance()
{
    // A function-local static, built once on first call and safe to initialise from any thread.
    static Input input;
    return &input;
}

void Input::pressButton(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex);
    held.emplace(name, 0); // a repeated press keeps the held count
    ++pressCounts[name];
}

void Input::releaseButton(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex);
    held.erase(name);
}

bool Input::isButtonPressed(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return held.count(name) != 0;
}

std::set<std::string> Input::getPressedButtons() const
{
    std::lock_guard<std::mutex> lock(mutex);
    std::set<std::string> names;
    for (const auto& entry : held) {
        names.insert(entry.first);
    }
    return names;
}

int Input::getPressCount(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = pressCounts.find(name);
    return it == pressCounts.end() ? 0 : it->second;
}

std::uint64_t Input::getHeldFrames(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = held.find(name);
    return it == held.end() ? 0 : it->second;
}

void Input::update()
{
    std::lock_guard<std::mutex> lock(mutex);
    ++updates;
    // A button pressed and then aged by three update() calls reports 3 held frames.
    for (auto& entry : held) {
        ++entry.second;
    }
}

std::uint64_t Input::getUpdateCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return updates;
}

void Input::clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    // The update count is not touched here.
    held.clear();
    pressCounts.clear();
}

} // namespace agent
} // namespace tessar
