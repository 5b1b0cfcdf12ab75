#include "fontstart.h"

#include <fontconfig/fontconfig.h>

#include <locale.h>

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
        // loads a configuration of its own and keeps whichever was made first, so a start of
        // Qt's that came before this one ended would cost no more than Qt's start alone.
        m_thread = std::thread([] {
            // QApplication sets the process's locale (setlocale) while this runs, and
            // fontconfig's parsing reads the locale (its numbers, its messages): the thread
            // reads a locale of its own instead, made from the environment as QApplication's
            // is.
            locale_t own = newlocale(LC_ALL_MASK, "", locale_t(nullptr));
            if (!own)
                own = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
            if (own)
                uselocale(own);
            FcInit();
            if (own) {
                uselocale(LC_GLOBAL_LOCALE);
                freelocale(own);
            }
        });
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
