#pragma once

#include <thread>

namespace tavrin {

// Fontconfig's start (its configuration files parsed, its font caches mapped: 5 to 10 ms) run
// on a thread of its own from the program's first moments, while Qt loads and connects to the
// display; otherwise the browser's first measured text does it on the window's thread. Qt's
// own start of fontconfig, later, then finds it done. The thread touches nothing of Qt.
class FontConfigStart
{
public:
    FontConfigStart() = default;
    FontConfigStart(const FontConfigStart &) = delete;
    FontConfigStart &operator=(const FontConfigStart &) = delete;
    ~FontConfigStart(); // waits for the thread, when finish() did not

    // Starts the thread, once; when no thread can be made, fontconfig starts when first used,
    // as it would without this.
    void begin();
    // Waits until the start begun is over. True when a thread of begin() ran it.
    bool finish();

private:
    std::thread m_thread;
    bool m_begun = false;
    bool m_ran = false;
};

} // namespace tavrin
