#include "fontstart.h"

#include <fontconfig/fontconfig.h>

#include <new>
#include <system_error>

namespace tavrin {

FontConfigStart::~FontConfigStart()
{
    finish();
}

void FontConfigStart::begin()
{
    if (m_begun)
        return;
    m_begun = true;
    try {
        // FcInit is safe to call from any thread; one that comes while another is under way
        // loads a configuration of its own and keeps whichever was made first, so even a
        // start that comes too early for the wait below costs no more than it does today.
        m_thread = std::thread([] { FcInit(); });
    } catch (const std::system_error &) {
        // No thread (a tight limit on threads or memory): fontconfig starts when first used.
    } catch (const std::bad_alloc &) { }
}

bool FontConfigStart::finish()
{
    if (m_thread.joinable()) {
        m_thread.join();
        m_ran = true;
    }
    return m_ran;
}

} // namespace tavrin
