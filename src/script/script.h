// Scripts: the byte string of a locking or unlocking script, its opcodes,
// the decoding of one operation at a time, data and number pushes, template
// tests and signature-operation counting; script numbers and witness stacks.
//
// Thread safety: value types; a script is owned by one thread while it is
// changed and may be read from any number of threads afterwards.
#ifndef QRV_SCRIPT_SCRIPT_H_
#define QRV_SCRIPT_SCRIPT_H_

#include <crypto/common.h>
#include <mw/models/crypto/Hash.h>
#include <prevector.h>
#include <serialize.h>

#include <cassert>
#include <climits>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

/** Largest data push and stack element, in bytes. */
static const unsigned int MAX_SCRIPT_ELEMENT_SIZE = 520;
/** Most counted operations in one evaluation. */
static const int MAX_OPS_PER_SCRIPT = 201;
/** Most keys of one OP_CHECKMULTISIG; also the count of an inexact multisig. */
static const int MAX_PUBKEYS_PER_MULTISIG = 20;
/** Largest script, in bytes. */
static const int MAX_SCRIPT_SIZE = 10000;
/** Most elements on the stack and the alternate stack together. */
static const int MAX_STACK_SIZE = 1000;
/** Lock times below this are block heights, from it on Unix times. */
static const unsigned int LOCKTIME_THRESHOLD = 500000000;  // Tue Nov  5 00:53:20 1985 UTC
/** Largest lock time. */
static const uint32_t LOCKTIME_MAX = 0xFFFFFFFFU;
/** First byte of a taproot annex. */
static constexpr unsigned int ANNEX_TAG = 0x50;
/** Tapscript validation weight charged per non-empty signature. */
static constexpr int64_t VALIDATION_WEIGHT_PER_SIGOP_PASSED = 50;
/** Added to the witness size to form the tapscript validation budget. */
static constexpr int64_t VALIDATION_WEIGHT_OFFSET = 50;
/** Witness version and program length of an extension-block peg-in output. */
static constexpr int ZODE_PEGIN_WITNESS_VERSION = 9;
static constexpr size_t WITNESS_ZODE_PEGIN_SIZE = 32;
/** Witness version and program length of the integrating transaction's address output. */
static constexpr int ZODE_HOG_ADDR_WITNESS_VERSION = 8;
static constexpr size_t WITNESS_ZODE_HEADERHASH_SIZE = 32;

template <typename T>
std::vector<unsigned char> ToByteVector(const T& in)
{
    return std::vector<unsigned char>(in.begin(), in.end());
}

/** The opcodes of the script language; values 1 to 75 push that many bytes. */
enum opcodetype {
    // pushes and small numbers
    OP_0 = 0x00,
    OP_FALSE = OP_0,
    OP_PUSHDATA1 = 0x4c,
    OP_PUSHDATA2 = 0x4d,
    OP_PUSHDATA4 = 0x4e,
    OP_1NEGATE = 0x4f,
    OP_RESERVED = 0x50,
    OP_1 = 0x51,
    OP_TRUE = OP_1,
    OP_2 = 0x52,
    OP_3 = 0x53,
    OP_4 = 0x54,
    OP_5 = 0x55,
    OP_6 = 0x56,
    OP_7 = 0x57,
    OP_8 = 0x58,
    OP_9 = 0x59,
    OP_10 = 0x5a,
    OP_11 = 0x5b,
    OP_12 = 0x5c,
    OP_13 = 0x5d,
    OP_14 = 0x5e,
    OP_15 = 0x5f,
    OP_16 = 0x60,

    // flow control
    OP_NOP = 0x61,
    OP_VER = 0x62,
    OP_IF = 0x63,
    OP_NOTIF = 0x64,
    OP_VERIF = 0x65,
    OP_VERNOTIF = 0x66,
    OP_ELSE = 0x67,
    OP_ENDIF = 0x68,
    OP_VERIFY = 0x69,
    OP_RETURN = 0x6a,

    // stack manipulation
    OP_TOALTSTACK = 0x6b,
    OP_FROMALTSTACK = 0x6c,
    OP_2DROP = 0x6d,
    OP_2DUP = 0x6e,
    OP_3DUP = 0x6f,
    OP_2OVER = 0x70,
    OP_2ROT = 0x71,
    OP_2SWAP = 0x72,
    OP_IFDUP = 0x73,
    OP_DEPTH = 0x74,
    OP_DROP = 0x75,
    OP_DUP = 0x76,
    OP_NIP = 0x77,
    OP_OVER = 0x78,
    OP_PICK = 0x79,
    OP_ROLL = 0x7a,
    OP_ROT = 0x7b,
    OP_SWAP = 0x7c,
    OP_TUCK = 0x7d,

    // byte strings (disabled but for OP_SIZE)
    OP_CAT = 0x7e,
    OP_SUBSTR = 0x7f,
    OP_LEFT = 0x80,
    OP_RIGHT = 0x81,
    OP_SIZE = 0x82,

    // bitwise (disabled but for the equality tests)
    OP_INVERT = 0x83,
    OP_AND = 0x84,
    OP_OR = 0x85,
    OP_XOR = 0x86,
    OP_EQUAL = 0x87,
    OP_EQUALVERIFY = 0x88,
    OP_RESERVED1 = 0x89,
    OP_RESERVED2 = 0x8a,

    // numeric
    OP_1ADD = 0x8b,
    OP_1SUB = 0x8c,
    OP_2MUL = 0x8d,
    OP_2DIV = 0x8e,
    OP_NEGATE = 0x8f,
    OP_ABS = 0x90,
    OP_NOT = 0x91,
    OP_0NOTEQUAL = 0x92,

    OP_ADD = 0x93,
    OP_SUB = 0x94,
    OP_MUL = 0x95,
    OP_DIV = 0x96,
    OP_MOD = 0x97,
    OP_LSHIFT = 0x98,
    OP_RSHIFT = 0x99,

    OP_BOOLAND = 0x9a,
    OP_BOOLOR = 0x9b,
    OP_NUMEQUAL = 0x9c,
    OP_NUMEQUALVERIFY = 0x9d,
    OP_NUMNOTEQUAL = 0x9e,
    OP_LESSTHAN = 0x9f,
    OP_GREATERTHAN = 0xa0,
    OP_LESSTHANOREQUAL = 0xa1,
    OP_GREATERTHANOREQUAL = 0xa2,
    OP_MIN = 0xa3,
    OP_MAX = 0xa4,

    OP_WITHIN = 0xa5,

    // crypto
    OP_RIPEMD160 = 0xa6,
    OP_SHA1 = 0xa7,
    OP_SHA256 = 0xa8,
    OP_HASH160 = 0xa9,
    OP_HASH256 = 0xaa,
    OP_CODESEPARATOR = 0xab,
    OP_CHECKSIG = 0xac,
    OP_CHECKSIGVERIFY = 0xad,
    OP_CHECKMULTISIG = 0xae,
    OP_CHECKMULTISIGVERIFY = 0xaf,

    // no-ops kept for later rules
    OP_NOP1 = 0xb0,
    OP_CHECKLOCKTIMEVERIFY = 0xb1,
    OP_NOP2 = OP_CHECKLOCKTIMEVERIFY,
    OP_CHECKSEQUENCEVERIFY = 0xb2,
    OP_NOP3 = OP_CHECKSEQUENCEVERIFY,
    OP_NOP4 = 0xb3,
    OP_NOP5 = 0xb4,
    OP_NOP6 = 0xb5,
    OP_NOP7 = 0xb6,
    OP_NOP8 = 0xb7,
    OP_NOP9 = 0xb8,
    OP_NOP10 = 0xb9,

    // tapscript only
    OP_CHECKSIGADD = 0xba,

    OP_INVALIDOPCODE = 0xff,
};

/** Highest opcode that HasValidOps accepts. */
static const unsigned int MAX_OPCODE = OP_NOP10;

std::string GetOpName(opcodetype opcode);

class scriptnum_error : public std::runtime_error
{
public:
    explicit scriptnum_error(const std::string& str) : std::runtime_error(str) {}
};

/** A script number: a signed 64-bit value whose byte form is little-endian
 *  sign-and-magnitude, minimal, with zero as the empty string. */
class CScriptNum
{
public:
    static const size_t nDefaultMaxNumSize = 4;

    explicit CScriptNum(const int64_t& n) { m_value = n; }

    /** Decodes a byte form. Throws scriptnum_error when it is longer than
     *  nMaxNumSize, or when fRequireMinimal is set and it is not minimal. */
    explicit CScriptNum(const std::vector<unsigned char>& vch, bool fRequireMinimal,
                        const size_t nMaxNumSize = nDefaultMaxNumSize)
    {
        if (vch.size() > nMaxNumSize) {
            throw scriptnum_error("script number overflow");
        }
        if (fRequireMinimal && vch.size() > 0) {
            // The last byte may not be 0x00 or 0x80 unless the byte before it
            // has its top bit set (then the extra byte carries the sign).
            if ((vch.back() & 0x7f) == 0) {
                if (vch.size() <= 1 || (vch[vch.size() - 2] & 0x80) == 0) {
                    throw scriptnum_error("non-minimally encoded script number");
                }
            }
        }
        m_value = set_vch(vch);
    }

    inline bool operator==(const int64_t& rhs) const { return m_value == rhs; }
    inline bool operator!=(const int64_t& rhs) const { return m_value != rhs; }
    inline bool operator<=(const int64_t& rhs) const { return m_value <= rhs; }
    inline bool operator<(const int64_t& rhs) const { return m_value < rhs; }
    inline bool operator>=(const int64_t& rhs) const { return m_value >= rhs; }
    inline bool operator>(const int64_t& rhs) const { return m_value > rhs; }

    inline bool operator==(const CScriptNum& rhs) const { return operator==(rhs.m_value); }
    inline bool operator!=(const CScriptNum& rhs) const { return operator!=(rhs.m_value); }
    inline bool operator<=(const CScriptNum& rhs) const { return operator<=(rhs.m_value); }
    inline bool operator<(const CScriptNum& rhs) const { return operator<(rhs.m_value); }
    inline bool operator>=(const CScriptNum& rhs) const { return operator>=(rhs.m_value); }
    inline bool operator>(const CScriptNum& rhs) const { return operator>(rhs.m_value); }

    inline CScriptNum operator+(const int64_t& rhs) const { return CScriptNum(m_value + rhs); }
    inline CScriptNum operator-(const int64_t& rhs) const { return CScriptNum(m_value - rhs); }
    inline CScriptNum operator+(const CScriptNum& rhs) const { return operator+(rhs.m_value); }
    inline CScriptNum operator-(const CScriptNum& rhs) const { return operator-(rhs.m_value); }

    inline CScriptNum& operator+=(const CScriptNum& rhs) { return operator+=(rhs.m_value); }
    inline CScriptNum& operator-=(const CScriptNum& rhs) { return operator-=(rhs.m_value); }

    inline CScriptNum operator&(const int64_t& rhs) const { return CScriptNum(m_value & rhs); }
    inline CScriptNum operator&(const CScriptNum& rhs) const { return operator&(rhs.m_value); }

    inline CScriptNum& operator&=(const CScriptNum& rhs) { return operator&=(rhs.m_value); }

    inline CScriptNum operator-() const
    {
        assert(m_value != std::numeric_limits<int64_t>::min());
        return CScriptNum(-m_value);
    }

    inline CScriptNum& operator=(const int64_t& rhs)
    {
        m_value = rhs;
        return *this;
    }

    inline CScriptNum& operator+=(const int64_t& rhs)
    {
        assert(rhs == 0 || (rhs > 0 && m_value <= std::numeric_limits<int64_t>::max() - rhs) ||
               (rhs < 0 && m_value >= std::numeric_limits<int64_t>::min() - rhs));
        m_value += rhs;
        return *this;
    }

    inline CScriptNum& operator-=(const int64_t& rhs)
    {
        assert(rhs == 0 || (rhs > 0 && m_value >= std::numeric_limits<int64_t>::min() + rhs) ||
               (rhs < 0 && m_value <= std::numeric_limits<int64_t>::max() + rhs));
        m_value -= rhs;
        return *this;
    }

    inline CScriptNum& operator&=(const int64_t& rhs)
    {
        m_value &= rhs;
        return *this;
    }

    /** The value clamped to the range of a 32-bit int. */
    int getint() const
    {
        if (m_value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
        if (m_value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
        return static_cast<int>(m_value);
    }

    std::vector<unsigned char> getvch() const { return serialize(m_value); }

    /** The shortest byte form of `value`. */
    static std::vector<unsigned char> serialize(const int64_t& value)
    {
        if (value == 0) return std::vector<unsigned char>();

        std::vector<unsigned char> result;
        const bool neg = value < 0;
        // Negating through unsigned arithmetic keeps the most negative value defined.
        uint64_t absvalue = neg ? ~static_cast<uint64_t>(value) + 1 : static_cast<uint64_t>(value);

        while (absvalue) {
            result.push_back(absvalue & 0xff);
            absvalue >>= 8;
        }

        // The top bit of the last byte is the sign. If the magnitude already
        // uses it, add a byte that carries only the sign.
        if (result.back() & 0x80) {
            result.push_back(neg ? 0x80 : 0);
        } else if (neg) {
            result.back() |= 0x80;
        }
        return result;
    }

private:
    static int64_t set_vch(const std::vector<unsigned char>& vch)
    {
        if (vch.empty()) return 0;

        uint64_t result = 0;
        for (size_t i = 0; i != vch.size(); ++i) {
            result |= static_cast<uint64_t>(vch[i]) << 8 * i;
        }

        // A set top bit of the last byte makes the number negative: drop the
        // bit and negate.
        if (vch.back() & 0x80) {
            const uint64_t mag = result & ~(0x80ULL << (8 * (vch.size() - 1)));
            return -static_cast<int64_t>(mag);
        }
        return static_cast<int64_t>(result);
    }

    int64_t m_value;
};

/** Inline storage for scripts of up to 28 bytes, which covers the usual
 *  output templates without a heap allocation. */
typedef prevector<28, unsigned char> CScriptBase;

/** Decodes the operation at `pc`, advancing it; `pvchRet` (optional)
 *  receives the pushed data. Returns false at the end of the script or on a
 *  truncated push, with `opcodeRet` set to OP_INVALIDOPCODE. */
bool GetScriptOp(CScriptBase::const_iterator& pc, CScriptBase::const_iterator end,
                 opcodetype& opcodeRet, std::vector<unsigned char>* pvchRet);

/** A script: the bytes of a locking or unlocking script. */
class CScript : public CScriptBase
{
protected:
    CScript& push_int64(int64_t n)
    {
        if (n == -1 || (n >= 1 && n <= 16)) {
            push_back(n + (OP_1 - 1));
        } else if (n == 0) {
            push_back(OP_0);
        } else {
            *this << CScriptNum::serialize(n);
        }
        return *this;
    }

public:
    CScript() {}
    CScript(const_iterator pbegin, const_iterator pend) : CScriptBase(pbegin, pend) {}
    CScript(std::vector<unsigned char>::const_iterator pbegin,
            std::vector<unsigned char>::const_iterator pend)
        : CScriptBase(pbegin, pend)
    {
    }

    SERIALIZE_METHODS(CScript, obj) { READWRITEAS(CScriptBase, obj); }

    explicit CScript(int64_t b) { operator<<(b); }
    explicit CScript(opcodetype b) { operator<<(b); }
    explicit CScript(const CScriptNum& b) { operator<<(b); }
    // A byte vector enters a script only as a push or as an explicit range.
    explicit CScript(const std::vector<unsigned char>& b) = delete;

    /** A script enters another only as a data push, never by appending. */
    CScript& operator<<(const CScript& b) = delete;

    CScript& operator<<(int64_t b) { return push_int64(b); }

    CScript& operator<<(opcodetype opcode)
    {
        if (opcode < 0 || opcode > 0xff) throw std::runtime_error("CScript::operator<<(): invalid opcode");
        insert(end(), (unsigned char)opcode);
        return *this;
    }

    CScript& operator<<(const CScriptNum& b)
    {
        *this << b.getvch();
        return *this;
    }

    /** Appends `b` as a data push with the shortest length prefix. */
    CScript& operator<<(const std::vector<unsigned char>& b)
    {
        if (b.size() < OP_PUSHDATA1) {
            insert(end(), (unsigned char)b.size());
        } else if (b.size() <= 0xff) {
            insert(end(), OP_PUSHDATA1);
            insert(end(), (unsigned char)b.size());
        } else if (b.size() <= 0xffff) {
            insert(end(), OP_PUSHDATA2);
            uint8_t data[2];
            WriteLE16(data, b.size());
            insert(end(), data, data + sizeof(data));
        } else {
            insert(end(), OP_PUSHDATA4);
            uint8_t data[4];
            WriteLE32(data, b.size());
            insert(end(), data, data + sizeof(data));
        }
        insert(end(), b.begin(), b.end());
        return *this;
    }

    bool GetOp(const_iterator& pc, opcodetype& opcodeRet, std::vector<unsigned char>& vchRet) const
    {
        return GetScriptOp(pc, end(), opcodeRet, &vchRet);
    }

    bool GetOp(const_iterator& pc, opcodetype& opcodeRet) const
    {
        return GetScriptOp(pc, end(), opcodeRet, nullptr);
    }

    /** OP_0 and OP_1..OP_16 to 0..16 and back. */
    static int DecodeOP_N(opcodetype opcode)
    {
        if (opcode == OP_0) return 0;
        assert(opcode >= OP_1 && opcode <= OP_16);
        return (int)opcode - (int)(OP_1 - 1);
    }
    static opcodetype EncodeOP_N(int n)
    {
        assert(n >= 0 && n <= 16);
        if (n == 0) return OP_0;
        return (opcodetype)(OP_1 + n - 1);
    }

    /** Signature operations of this script: OP_CHECKSIG(VERIFY) count 1;
     *  OP_CHECKMULTISIG(VERIFY) counts the preceding OP_1..OP_16 when
     *  fAccurate is set, else 20. Stops at the first malformed operation. */
    unsigned int GetSigOpCount(bool fAccurate) const;

    /** For a pay-to-script-hash script, the accurate count of the redeem
     *  script that `scriptSig` pushes last; otherwise the accurate count of
     *  this script. */
    unsigned int GetSigOpCount(const CScript& scriptSig) const;

    bool IsPayToScriptHash() const;
    bool IsPayToWitnessScriptHash() const;
    bool IsWitnessProgram(int& version, std::vector<unsigned char>& program) const;

    /** A peg-in output: witness version 9 with a 32-byte program, the id of
     *  the extension-block kernel that receives the coins (written to
     *  `kernel_id` when given). */
    bool IsZODEPegin(mw::Hash* kernel_id = nullptr) const;

    /** The integrating transaction's address output: witness version 8 with
     *  the 32-byte extension-block header hash (written to `header_hash`
     *  when given). */
    bool IsZODEHogAddr(mw::Hash* header_hash = nullptr) const;

    /** Whether every operation from `pc` on decodes and is at most OP_16;
     *  pay-to-script-hash spends rely on it, so it is consensus. */
    bool IsPushOnly(const_iterator pc) const;
    bool IsPushOnly() const;

    /** Every operation decodes, is at most OP_NOP10 and pushes at most
     *  MAX_SCRIPT_ELEMENT_SIZE bytes. */
    bool HasValidOps() const;

    /** Whether no spend of this script can succeed whatever the stack:
     *  it starts with OP_RETURN or is too large to run. */
    bool IsUnspendable() const
    {
        return (size() > 0 && *begin() == OP_RETURN) || (size() > MAX_SCRIPT_SIZE);
    }

    void clear()
    {
        // Release the heap buffer too, not only the contents.
        CScriptBase::clear();
        shrink_to_fit();
    }
};

/** The witness stack of one input. */
struct CScriptWitness {
    // The elements themselves, not a script that pushes them.
    std::vector<std::vector<unsigned char>> stack;

    CScriptWitness() {}

    bool IsNull() const { return stack.empty(); }

    void SetNull()
    {
        stack.clear();
        stack.shrink_to_fit();
    }

    std::string ToString() const;
};

/** Test for OP_SUCCESSx opcodes as defined by BIP342. */
bool IsOpSuccess(const opcodetype& opcode);

#endif  // QRV_SCRIPT_SCRIPT_H_
