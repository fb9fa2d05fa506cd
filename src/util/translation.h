// Messages for the user, carried in two languages.
//
// A bilingual_str holds the message as written in the program (English, for
// the log) and the same message in the user's language (for the screen).
// _() marks a literal for translation and looks it up through the optional
// process-wide hook G_TRANSLATION_FUN; Untranslated() wraps a text that has
// no translation.
//
// Thread safety: bilingual_str is a plain value. _() may be called from any
// thread, so a program that defines the hook must make it thread-safe.
#ifndef QRV_UTIL_TRANSLATION_H_
#define QRV_UTIL_TRANSLATION_H_

#include <tinyformat.h>

#include <functional>
#include <string>
#include <utility>

struct bilingual_str {
    std::string original;
    std::string translated;

    bilingual_str& operator+=(const bilingual_str& rhs)
    {
        original += rhs.original;
        translated += rhs.translated;
        return *this;
    }

    // Only the original decides: a message without an original is empty,
    // whatever its translation holds.
    bool empty() const { return original.empty(); }
};

inline bilingual_str operator+(bilingual_str lhs, const bilingual_str& rhs)
{
    lhs += rhs;
    return lhs;
}

// A message with no translation: both texts are `original`.
inline bilingual_str Untranslated(std::string original) { return {original, original}; }

namespace tinyformat {
// Formats both texts of `fmt` with the same arguments.
template <typename... Args>
bilingual_str format(const bilingual_str& fmt, const Args&... args)
{
    return bilingual_str{format(fmt.original, args...), format(fmt.translated, args...)};
}
}  // namespace tinyformat

// The translation hook. A program that translates its messages defines it
// (constant after static initialisation); in every other program it is left
// undefined, the weak reference below resolves to null and messages keep
// their original text.
extern const std::function<std::string(const char*)> G_TRANSLATION_FUN __attribute__((weak));

// Marks `psz` for translation and translates it through the hook when the
// program has one.
inline bilingual_str _(const char* psz)
{
    const std::function<std::string(const char*)>* hook = &G_TRANSLATION_FUN;
    std::string original{psz};
    std::string translated = (hook != nullptr && *hook) ? (*hook)(psz) : original;
    return bilingual_str{std::move(original), std::move(translated)};
}

#endif  // QRV_UTIL_TRANSLATION_H_
