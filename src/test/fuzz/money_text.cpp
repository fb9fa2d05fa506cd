// Fuzz target: amounts as text, both ways. The input is read as a money
// option ("-minrelaytxfee=..."), as an RPC amount (a JSON number and a
// string) and as a fixed-point number; whatever one of them accepts must be
// in its range and must read back from the text the node writes for it.
// The first 16 bytes are also taken as two amounts whose sum, beyond 64
// bits, must print the same in coins and in mottlins.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <amount.h>
#include <core_io.h>
#include <rpc/util.h>
#include <util/moneystr.h>
#include <util/strencodings.h>

#include <univalue.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

// The amount an RPC caller's value stands for, or nothing when refused.
std::optional<CAmount> RpcAmount(const UniValue& value)
{
    try {
        return AmountFromValue(value);
    } catch (const UniValue&) {
        return std::nullopt;  // the JSON-RPC error of a refused amount
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    // The money options: at most ten whole digits.
    CAmount option = -1;
    if (ParseMoney(text, option)) {
        if (option < 0 || option > 999999999999999999) std::abort();
        CAmount again = -1;
        if (!ParseMoney(FormatMoney(option), again) || again != option) std::abort();
    }

    // RPC amounts: a string, and a JSON number when the text is one.
    std::optional<CAmount> from_string = RpcAmount(UniValue(text));
    UniValue number;
    std::optional<CAmount> from_number;
    if (number.read("[" + text + "]") && number.size() == 1 && number[0].isNum()) {
        from_number = RpcAmount(number[0]);
        // A number keeps the text it was written in: where that is the
        // whole input, both forms agree.
        if (number[0].getValStr() == text && from_number != from_string) std::abort();
    }
    if (from_string) {
        if (!MoneyRange(*from_string)) std::abort();
        const UniValue written = ValueFromAmount(*from_string);
        if (RpcAmount(written) != from_string) std::abort();
        if (RpcAmount(UniValue(FormatMoney(*from_string))) != from_string) std::abort();
    }

    // Fixed point with eight decimals: within 10^18 - 1, and the same
    // value as an RPC amount where both accept the text.
    int64_t fixed = 0;
    if (ParseFixedPoint(text, 8, &fixed)) {
        if (fixed > 999999999999999999 || fixed < -999999999999999999) std::abort();
        if (from_string && *from_string != fixed) std::abort();
    }

    // A sum of two amounts: coins and mottlins are the same digits.
    if (size >= 16) {
        CAmount a, b;
        std::memcpy(&a, data, 8);
        std::memcpy(&b, data + 8, 8);
        const CAmountSum sum = CAmountSum{a} + b;
        std::string coins = ValueFromAmount(sum).getValStr();
        coins.erase(coins.find('.'), 1);
        const bool negative = coins[0] == '-';
        const size_t first = coins.find_first_not_of("-0");
        const std::string digits =
            (negative && first != std::string::npos ? "-" : "") + (first == std::string::npos ? "0" : coins.substr(first));
        if (digits != FormatMottlins(sum) || ValueFromMottlins(sum).getValStr() != digits) std::abort();
        // FormatMoney drops trailing zeros only.
        const std::string trimmed = FormatMoney(sum);
        if (ValueFromAmount(sum).getValStr().compare(0, trimmed.size(), trimmed) != 0) std::abort();
    }
    return 0;
}
