/*
 * Walks serialized scripts one operation at a time and answers questions about them without
 * running them: opcode names, signature operation counts, which output template a script matches,
 * whether it only pushes data. GetScriptOp is the decoder and sets the rules for how pushes carry
 * their length. The counting and checking methods loop with GetOp, which moves an iterator
 * forward, and each decides for itself what an undecodable operation means. The template tests
 * skip decoding and compare sizes and fixed byte positions instead. Nothing here keeps state
 * between calls.
 */
#include <script/script.h>

#include <util/strencodings.h>

#include <string>

// Small number opcodes are named by their value, so OP_0 gives "0" and OP_1NEGATE gives "-1"; the
// others give their identifier.
std::string GetOpName(opcodetype opcode)
{
    switch (opcode) {
    // pushes and small numbers
    case OP_0: return "0";
    case OP_PUSHDATA1: return "OP_PUSHDATA1";
    case OP_PUSHDATA2: return "OP_PUSHDATA2";
    case OP_PUSHDATA4: return "OP_PUSHDATA4";
    case OP_1NEGATE: return "-1";
    case OP_RESERVED: return "OP_RESERVED";
    case OP_1: return "1";
    case OP_2: return "2";
    case OP_3: return "3";
    case OP_4: return "4";
    case OP_5: return "5";
    case OP_6: return "6";
    case OP_7: return "7";
    case OP_8: return "8";
    case OP_9: return "9";
    case OP_10: return "10";
    case OP_11: return "11";
    case OP_12: return "12";
    case OP_13: return "13";
    case OP_14: return "14";
    case OP_15: return "15";
    case OP_16: return "16";

    // flow control
    case OP_NOP: return "OP_NOP";
    case OP_VER: return "OP_VER";
    case OP_IF: return "OP_IF";
    case OP_NOTIF: return "OP_NOTIF";
    case OP_VERIF: return "OP_VERIF";
    case OP_VERNOTIF: return "OP_VERNOTIF";
    case OP_ELSE: return "OP_ELSE";
    case OP_ENDIF: return "OP_ENDIF";
    case OP_VERIFY: return "OP_VERIFY";
    case OP_RETURN: return "OP_RETURN";

    // stack manipulation
    case OP_TOALTSTACK: return "OP_TOALTSTACK";
    case OP_FROMALTSTACK: return "OP_FROMALTSTACK";
    case OP_2DROP: return "OP_2DROP";
    case OP_2DUP: return "OP_2DUP";
    case OP_3DUP: return "OP_3DUP";
    case OP_2OVER: return "OP_2OVER";
    case OP_2ROT: return "OP_2ROT";
    case OP_2SWAP: return "OP_2SWAP";
    case OP_IFDUP: return "OP_IFDUP";
    case OP_DEPTH: return "OP_DEPTH";
    case OP_DROP: return "OP_DROP";
    case OP_DUP: return "OP_DUP";
    case OP_NIP: return "OP_NIP";
    case OP_OVER: return "OP_OVER";
    case OP_PICK: return "OP_PICK";
    case OP_ROLL: return "OP_ROLL";
    case OP_ROT: return "OP_ROT";
    case OP_SWAP: return "OP_SWAP";
    case OP_TUCK: return "OP_TUCK";

    // byte strings
    case OP_CAT: return "OP_CAT";
    case OP_SUBSTR: return "OP_SUBSTR";
    case OP_LEFT: return "OP_LEFT";
    case OP_RIGHT: return "OP_RIGHT";
    case OP_SIZE: return "OP_SIZE";

    // bitwise
    case OP_INVERT: return "OP_INVERT";
    case OP_AND: return "OP_AND";
    case OP_OR: return "OP_OR";
    case OP_XOR: return "OP_XOR";
    case OP_EQUAL: return "OP_EQUAL";
    case OP_EQUALVERIFY: return "OP_EQUALVERIFY";
    case OP_RESERVED1: return "OP_RESERVED1";
    case OP_RESERVED2: return "OP_RESERVED2";

    // numeric
    case OP_1ADD: return "OP_1ADD";
    case OP_1SUB: return "OP_1SUB";
    case OP_2MUL: return "OP_2MUL";
    case OP_2DIV: return "OP_2DIV";
    case OP_NEGATE: return "OP_NEGATE";
    case OP_ABS: return "OP_ABS";
    case OP_NOT: return "OP_NOT";
    case OP_0NOTEQUAL: return "OP_0NOTEQUAL";
    case OP_ADD: return "OP_ADD";
    case OP_SUB: return "OP_SUB";
    case OP_MUL: return "OP_MUL";
    case OP_DIV: return "OP_DIV";
    case OP_MOD: return "OP_MOD";
    case OP_LSHIFT: return "OP_LSHIFT";
    case OP_RSHIFT: return "OP_RSHIFT";
    case OP_BOOLAND: return "OP_BOOLAND";
    case OP_BOOLOR: return "OP_BOOLOR";
    case OP_NUMEQUAL: return "OP_NUMEQUAL";
    case OP_NUMEQUALVERIFY: return "OP_NUMEQUALVERIFY";
    case OP_NUMNOTEQUAL: return "OP_NUMNOTEQUAL";
    case OP_LESSTHAN: return "OP_LESSTHAN";
    case OP_GREATERTHAN: return "OP_GREATERTHAN";
    case OP_LESSTHANOREQUAL: return "OP_LESSTHANOREQUAL";
    case OP_GREATERTHANOREQUAL: return "OP_GREATERTHANOREQUAL";
    case OP_MIN: return "OP_MIN";
    case OP_MAX: return "OP_MAX";
    case OP_WITHIN: return "OP_WITHIN";

    // crypto
    case OP_RIPEMD160: return "OP_RIPEMD160";
    case OP_SHA1: return "OP_SHA1";
    case OP_SHA256: return "OP_SHA256";
    case OP_HASH160: return "OP_HASH160";
    case OP_HASH256: return "OP_HASH256";
    case OP_CODESEPARATOR: return "OP_CODESEPARATOR";
    case OP_CHECKSIG: return "OP_CHECKSIG";
    case OP_CHECKSIGVERIFY: return "OP_CHECKSIGVERIFY";
    case OP_CHECKMULTISIG: return "OP_CHECKMULTISIG";
    case OP_CHECKMULTISIGVERIFY: return "OP_CHECKMULTISIGVERIFY";

    // no-ops kept for later rules
    case OP_NOP1: return "OP_NOP1";
    case OP_CHECKLOCKTIMEVERIFY: return "OP_CHECKLOCKTIMEVERIFY";
    case OP_CHECKSEQUENCEVERIFY: return "OP_CHECKSEQUENCEVERIFY";
    case OP_NOP4: return "OP_NOP4";
    case OP_NOP5: return "OP_NOP5";
    case OP_NOP6: return "OP_NOP6";
    case OP_NOP7: return "OP_NOP7";
    case OP_NOP8: return "OP_NOP8";
    case OP_NOP9: return "OP_NOP9";
    case OP_NOP10: return "OP_NOP10";

    // tapscript only
    case OP_CHECKSIGADD: return "OP_CHECKSIGADD";

    case OP_INVALIDOPCODE: return "OP_INVALIDOPCODE";

    // Direct pushes, whose opcode is their length (1 to 75), land here, as do values with no named
    // opcode such as 187.
    default:
        return "OP_UNKNOWN";
    }
}

// Counts statically, so operations in branches that would not be taken count too. An undecodable
// operation ends the walk but keeps the count reached so far. OP_CHECKSIGADD is not counted.
unsigned int CScript::GetSigOpCount(bool fAccurate) const
{
    unsigned int n = 0;
    const_iterator pc = begin();
    // A value outside OP_1..OP_16, so a multisig that is the very first operation takes the
    // maximum.
    opcodetype lastOpcode = OP_INVALIDOPCODE;
    while (pc < end()) {
        opcodetype opcode;
        if (!GetOp(pc, opcode)) break;
        if (opcode == OP_CHECKSIG || opcode == OP_CHECKSIGVERIFY) {
            n++;
        } else if (opcode == OP_CHECKMULTISIG || opcode == OP_CHECKMULTISIGVERIFY) {
            // The opcode right before a multisig is taken as its number of keys: OP_2 k1 k2 k3
            // OP_3 OP_CHECKMULTISIG adds 3 when accurate. A key count written any other way, OP_0
            // included, costs MAX_PUBKEYS_PER_MULTISIG.
            if (fAccurate && lastOpcode >= OP_1 && lastOpcode <= OP_16) {
                n += DecodeOP_N(lastOpcode);
            } else {
                n += MAX_PUBKEYS_PER_MULTISIG;
            }
        }
        lastOpcode = opcode;
    }
    return n;
}

// Called on the output's script, with the spending input's script as argument. For outputs other
// than pay-to-script-hash, `scriptSig` is ignored and the output's own operations are counted.
unsigned int CScript::GetSigOpCount(const CScript& scriptSig) const
{
    if (!IsPayToScriptHash()) return GetSigOpCount(true);

    // The redeem script is the last item that scriptSig pushes; a scriptSig
    // with anything but pushes counts nothing.
    const_iterator pc = scriptSig.begin();
    // Overwritten by each operation, so after the loop it holds the last item. An empty
    // `scriptSig` leaves it empty and the count is 0.
    std::vector<unsigned char> vData;
    while (pc < scriptSig.end()) {
        opcodetype opcode;
        if (!scriptSig.GetOp(pc, opcode, vData)) return 0;
        if (opcode > OP_16) return 0;
    }

    CScript subscript(vData.begin(), vData.end());
    return subscript.GetSigOpCount(true);
}

// The 23 bytes are OP_HASH160, a push length of 0x14, 20 hash bytes and OP_EQUAL. The size test
// comes first because it keeps the indexing in range.
bool CScript::IsPayToScriptHash() const
{
    // Fixed positions only; the script is not decoded.
    return (this->size() == 23 &&
            (*this)[0] == OP_HASH160 &&
            (*this)[1] == 0x14 &&
            (*this)[22] == OP_EQUAL);
}

// 34 bytes: OP_0, the push length 0x20 and a 32-byte program.
bool CScript::IsPayToWitnessScriptHash() const
{
    // Fixed positions only; the script is not decoded.
    return (this->size() == 34 &&
            (*this)[0] == OP_0 &&
            (*this)[1] == 0x20);
}

// A witness program: a version opcode (OP_0, OP_1..OP_16) and one direct
// push of 2 to 40 bytes that covers the rest of the script.
bool CScript::IsWitnessProgram(int& version, std::vector<unsigned char>& program) const
{
    // One version byte, one length byte and a program of 2 to 40 bytes give 4 to 42. This also
    // makes the two index reads below valid.
    if (this->size() < 4 || this->size() > 42) {
        return false;
    }
    if ((*this)[0] != OP_0 && ((*this)[0] < OP_1 || (*this)[0] > OP_16)) {
        return false;
    }
    // The length byte must account for everything after it: 0x20 fits only a script of 32 + 2 = 34
    // bytes. With the size capped at 42, OP_PUSHDATA1 (76) can never match, so only direct pushes
    // pass. The outputs are written only on a match.
    if ((size_t)((*this)[1] + 2) == this->size()) {
        version = DecodeOP_N((opcodetype)(*this)[0]);
        program = std::vector<unsigned char>(this->begin() + 2, this->end());
        return true;
    }
    return false;
}

// A witness program of the given version whose program has exactly
// `program_size` bytes; the program is copied to `out` when it is given.
static bool MatchWitnessTemplate(const CScript& script, int want_version, size_t program_size, mw::Hash* out)
{
    int version;
    std::vector<unsigned char> program;
    if (!script.IsWitnessProgram(version, program)) return false;
    // A known version with another program size is no match, and `out` then keeps its old value.
    if (version != want_version || program.size() != program_size) return false;
    if (out) *out = mw::Hash(program);
    return true;
}

// Shares its matching with IsZODEHogAddr; only the version and size constants tell the two apart.
// Pass null to test without taking the hash.
bool CScript::IsZODEPegin(mw::Hash* kernel_id) const
{
    return MatchWitnessTemplate(*this, ZODE_PEGIN_WITNESS_VERSION, WITNESS_ZODE_PEGIN_SIZE, kernel_id);
}

bool CScript::IsZODEHogAddr(mw::Hash* header_hash) const
{
    return MatchWitnessTemplate(*this, ZODE_HOG_ADDR_WITNESS_VERSION, WITNESS_ZODE_HEADERHASH_SIZE, header_hash);
}

// Tests from `pc` to the end; an empty range is push-only, while a truncated push is not. `pc` is
// a copy, so the caller's iterator does not move.
bool CScript::IsPushOnly(const_iterator pc) const
{
    while (pc < end()) {
        opcodetype opcode;
        if (!GetOp(pc, opcode)) return false;
        // OP_RESERVED counts as a push here; running it fails anyway, before
        // any redeem script is looked at.
        if (opcode > OP_16) return false;
    }
    return true;
}

bool CScript::IsPushOnly() const
{
    return this->IsPushOnly(begin());
}

// Items appear as hex, and an empty one leaves nothing between its separators: items 01, empty and
// ab give "CScriptWitness(01, , ab)".
std::string CScriptWitness::ToString() const
{
    std::string ret = "CScriptWitness(";
    for (unsigned int i = 0; i < stack.size(); i++) {
        if (i) {
            ret += ", ";
        }
        ret += HexStr(stack[i]);
    }
    return ret + ")";
}

// Checks only that each operation decodes, has an opcode up to MAX_OPCODE and pushes no oversized
// item. Whether OP_IF and OP_ENDIF balance is not looked at. An empty script passes.
bool CScript::HasValidOps() const
{
    CScript::const_iterator it = begin();
    while (it < end()) {
        opcodetype opcode;
        std::vector<unsigned char> item;
        if (!GetOp(it, opcode, item) || opcode > MAX_OPCODE || item.size() > MAX_SCRIPT_ELEMENT_SIZE) {
            return false;
        }
    }
    return true;
}

// On success `pc` stands after the operation and its data: for 4c 03 aa bb cc it moves 5 bytes and
// the item is aa bb cc. On failure `pc` may already be past the opcode or length bytes, so a
// caller must stop rather than resume there. `pvchRet` may be null when the data is not wanted.
bool GetScriptOp(CScriptBase::const_iterator& pc, CScriptBase::const_iterator end,
                 opcodetype& opcodeRet, std::vector<unsigned char>* pvchRet)
{
    // Set before any return, so a failed read leaves OP_INVALIDOPCODE and an empty item, not
    // results of an earlier call.
    opcodeRet = OP_INVALIDOPCODE;
    if (pvchRet) pvchRet->clear();
    if (pc >= end) return false;

    if (end - pc < 1) return false;
    unsigned int opcode = *pc++;

    // Pushes carry their length in the opcode or in the next 1, 2 or 4 bytes.
    if (opcode <= OP_PUSHDATA4) {
        unsigned int nSize = 0;
        // The opcode is the length itself; OP_0 thus pushes an empty item.
        if (opcode < OP_PUSHDATA1) {
            nSize = opcode;
        } else if (opcode == OP_PUSHDATA1) {
            if (end - pc < 1) return false;
            nSize = *pc++;
        } else if (opcode == OP_PUSHDATA2) {
            if (end - pc < 2) return false;
            // Lengths are little-endian: bytes 00 01 mean 256. The distance check before each read
            // keeps it inside the script.
            nSize = ReadLE16(&pc[0]);
            pc += 2;
        } else if (opcode == OP_PUSHDATA4) {
            if (end - pc < 4) return false;
            nSize = ReadLE32(&pc[0]);
            pc += 4;
        }
        // Compare as unsigned 64-bit so that a 4-byte length near 2^32 cannot
        // wrap the comparison with the distance to the end.
        if (end - pc < 0 || (uint64_t)(end - pc) < (uint64_t)nSize) return false;
        // Copied only after the bounds check, so a huge declared length in a short script
        // allocates nothing.
        if (pvchRet) pvchRet->assign(pc, pc + nSize);
        pc += nSize;
    }

    opcodeRet = static_cast<opcodetype>(opcode);
    return true;
}

// The opcodes that BIP 342 makes succeed unconditionally in tapscript. The gaps matter: 130
// (OP_SIZE) sits between two ranges and keeps its normal meaning, the last range starts just above
// OP_CHECKSIGADD (186), and 255 is left out. Some members, such as 126 (OP_CAT), still have a name
// in GetOpName.
bool IsOpSuccess(const opcodetype& opcode)
{
    return opcode == 80 || opcode == 98 || (opcode >= 126 && opcode <= 129) ||
           (opcode >= 131 && opcode <= 134) || (opcode >= 137 && opcode <= 138) ||
           (opcode >= 141 && opcode <= 142) || (opcode >= 149 && opcode <= 153) ||
           (opcode >= 187 && opcode <= 254);
}
