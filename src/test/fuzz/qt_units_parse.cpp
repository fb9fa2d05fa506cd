// Fuzz target: amounts typed into the graphical program. The first byte
// picks a unit (unknown ones included), the rest is the text, read as UTF-8.
// Whatever `ValtrinUnits::parse` accepts is a non-negative 64-bit amount
// that formats, in every separator style, to a text that parses back to it.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <qt/valtrinunits.h>

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 200) return 0;
    const int unit = static_cast<int8_t>(data[0]) % 6; // -5 .. 5: four units and unknown ones
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));

    CAmount amount = -1;
    if (!ValtrinUnits::parse(unit, text, &amount)) {
        if (amount != -1) __builtin_trap(); // a refusal writes nothing
        return 0;
    }
    if (!ValtrinUnits::valid(unit) || amount < 0) __builtin_trap();

    using Sep = ValtrinUnits::SeparatorStyle;
    for (const Sep sep : {Sep::NEVER, Sep::STANDARD, Sep::ALWAYS}) {
        for (const bool justify : {false, true}) {
            CAmount again = -1;
            const QString formatted = ValtrinUnits::format(unit, amount, false, sep, justify);
            if (!ValtrinUnits::parse(unit, formatted, &again) || again != amount) __builtin_trap();
        }
    }
    // The signed forms of the same amount keep their digits.
    const QString negative = ValtrinUnits::format(unit, -amount, true, Sep::NEVER);
    const QString positive = ValtrinUnits::format(unit, amount, true, Sep::NEVER);
    if (amount > 0 && (negative.mid(1) != positive.mid(1) || negative[0] != QLatin1Char('-'))) __builtin_trap();
    return 0;
}
