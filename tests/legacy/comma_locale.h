#pragma once

// A locale that writes numbers with a decimal comma, for tests that must show
// number texts do not follow the process locale.

#include <cstdlib>
#include <filesystem>
#include <locale.h>
#include <string>
#include <system_error>
#include <unistd.h>

// The leak checker's switches, present only in sanitized builds.
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

namespace ZovLegacyTest {

// A locale whose decimal separator is a comma: an installed one, or one built
// from the locale sources when those are present; null when neither exists.
inline locale_t CommaDecimalLocale()
{
    static const locale_t loc = [] {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE"})
            if (locale_t l = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0)))
                return l;
        if (access("/usr/share/i18n/locales/de_DE", R_OK) != 0)
            return static_cast<locale_t>(0);
        char dir[] = "/tmp/zov-locale-XXXXXX";
        if (!mkdtemp(dir))
            return static_cast<locale_t>(0);
        // localedef may report warnings through its exit status and still
        // build the locale, so the result is judged by loading it.
        const std::string cmd = std::string("localedef -i de_DE -f UTF-8 ") + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
        (void)std::system(cmd.c_str());
        // glibc keeps a copy of LOCPATH that it never frees; that is no
        // leak of ours.
        if (__lsan_disable)
            __lsan_disable();
        setenv("LOCPATH", dir, 1);
        locale_t l = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
        unsetenv("LOCPATH");
        if (__lsan_enable)
            __lsan_enable();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        return l;
    }();
    return loc;
}

} // namespace ZovLegacyTest
