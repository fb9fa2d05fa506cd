#include <rpc/request.h>

#include <fs.h>
#include <logging.h>
#include <random.h>
#include <rpc/protocol.h>
#include <support/cleanse.h>
#include <util/strencodings.h>
#include <util/system.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

UniValue JSONRPCRequestObj(const std::string& strMethod, const UniValue& params, const UniValue& id)
{
    UniValue request(UniValue::VOBJ);
    request.pushKV("method", strMethod);
    request.pushKV("params", params);
    request.pushKV("id", id);
    return request;
}

UniValue JSONRPCReplyObj(const UniValue& result, const UniValue& error, const UniValue& id)
{
    UniValue reply(UniValue::VOBJ);
    if (!error.isNull()) {
        reply.pushKV("result", NullUniValue);
    } else {
        reply.pushKV("result", result);
    }
    reply.pushKV("error", error);
    reply.pushKV("id", id);
    return reply;
}

std::string JSONRPCReply(const UniValue& result, const UniValue& error, const UniValue& id)
{
    return JSONRPCReplyObj(result, error, id).write() + "\n";
}

UniValue JSONRPCError(int code, const std::string& message)
{
    UniValue error(UniValue::VOBJ);
    error.pushKV("code", code);
    error.pushKV("message", message);
    return error;
}

bool IsValidUTF8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The length a lead byte announces, and the range of the byte after
        // it: narrower after E0 and F0 (shorter forms exist), ED (surrogate
        // halves) and F4 (above U+10FFFF). C0, C1 and F5 to FF never lead.
        size_t length;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        const unsigned char second = static_cast<unsigned char>(text[i + 1]);
        if (second < low || second > high) return false;
        for (size_t k = 2; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

UniValue JSONRPCParseBody(const std::string& body)
{
    UniValue value;
    if (!IsValidUTF8(body) || !value.read(body)) throw JSONRPCError(RPC_PARSE_ERROR, "Parse error");
    return value;
}

// --- Authentication cookie ---------------------------------------------------

namespace {

const std::string COOKIEAUTH_USER = "__cookie__";
const std::string COOKIEAUTH_FILE = ".cookie";
constexpr int COOKIE_SIZE = 32;

// The cookie file, or with `temp` the file written before the rename. A
// relative -rpccookiefile is taken inside the chain data directory.
fs::path GetAuthCookieFile(bool temp = false)
{
    std::string arg = gArgs.GetArg("-rpccookiefile", COOKIEAUTH_FILE);
    if (temp) arg += ".tmp";
    return AbsPathForConfigVal(fs::path(arg));
}

// Writes all of `text` to `fd`; false with errno set on failure.
bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes `text` to the open file `fd`, syncs and closes it: a full disk
// shows in one of these steps, never as a short cookie. False, with `error`
// set, when any step failed; `fd` is closed in any case.
bool WriteSyncClose(int fd, const std::string& text, std::string& error)
{
    bool ok = WriteAll(fd, text) && fsync(fd) == 0;
    if (!ok) error = std::strerror(errno);
    if (close(fd) != 0 && ok) {
        ok = false;
        error = std::strerror(errno);
    }
    return ok;
}

}  // namespace

bool GenerateAuthCookie(std::string* cookie_out)
{
    unsigned char rand_pwd[COOKIE_SIZE];
    GetRandBytes(rand_pwd, COOKIE_SIZE);
    const std::string cookie = COOKIEAUTH_USER + ":" + HexStr(rand_pwd);
    memory_cleanse(rand_pwd, sizeof(rand_pwd));

    // Owner-only whatever the process's file mask: anyone who can read the
    // cookie has full RPC access. An older temporary file keeps its mode
    // through O_TRUNC, so the mode is set again.
    const fs::path filepath_tmp = GetAuthCookieFile(true);
    const int fd = open(filepath_tmp.string().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0 || fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        if (fd >= 0) close(fd);
        LogPrintf("Unable to open cookie authentication file %s for writing\n", filepath_tmp.string());
        return false;
    }
    std::string error;
    if (!WriteSyncClose(fd, cookie, error)) {
        LogPrintf("Unable to write cookie authentication file %s: %s\n", filepath_tmp.string(), error);
        unlink(filepath_tmp.string().c_str());
        return false;
    }

    const fs::path filepath = GetAuthCookieFile(false);
    if (!RenameOver(filepath_tmp, filepath)) {
        LogPrintf("Unable to rename cookie authentication file %s to %s\n", filepath_tmp.string(), filepath.string());
        return false;
    }
    LogPrintf("Generated RPC authentication cookie %s\n", filepath.string());

    if (cookie_out) *cookie_out = cookie;
    return true;
}

bool GetAuthCookie(std::string* cookie_out)
{
    std::ifstream file(GetAuthCookieFile().string());
    if (!file.is_open()) return false;
    std::string cookie;
    std::getline(file, cookie);
    if (cookie_out) *cookie_out = cookie;
    return true;
}

void DeleteAuthCookie()
{
    try {
        fs::remove(GetAuthCookieFile());
    } catch (const fs::filesystem_error& e) {
        LogPrintf("%s: Unable to remove random auth cookie file: %s\n", __func__, fsbridge::get_filesystem_error_message(e));
    }
}

// --- Batches and requests ------------------------------------------------------

std::vector<UniValue> JSONRPCProcessBatchReply(const UniValue& in)
{
    if (!in.isArray()) {
        throw std::runtime_error("Batch must be an array");
    }
    const size_t num = in.size();
    std::vector<UniValue> batch(num);
    for (const UniValue& rec : in.getValues()) {
        if (!rec.isObject()) {
            throw std::runtime_error("Batch member must be an object");
        }
        const size_t id = static_cast<size_t>(static_cast<int64_t>(rec["id"].get_int()));
        if (id >= num) {
            throw std::runtime_error("Batch member id is larger than batch size");
        }
        batch[id] = rec;
    }
    return batch;
}

void JSONRPCRequest::parse(const UniValue& valRequest)
{
    if (!valRequest.isObject()) {
        throw JSONRPCError(RPC_INVALID_REQUEST, "Invalid Request object");
    }
    const UniValue& request = valRequest.get_obj();

    // The id first: every later error reply carries it.
    id = find_value(request, "id");

    const UniValue& valMethod = find_value(request, "method");
    if (valMethod.isNull()) {
        throw JSONRPCError(RPC_INVALID_REQUEST, "Missing method");
    }
    if (!valMethod.isStr()) {
        throw JSONRPCError(RPC_INVALID_REQUEST, "Method must be a string");
    }
    strMethod = valMethod.get_str();
    // Method and user are the caller's text: only safe characters reach the log.
    if (fLogIPs) {
        LogPrint(BCLog::RPC, "ThreadRPCServer method=%s user=%s peeraddr=%s\n", SanitizeString(strMethod),
                 SanitizeString(authUser), peerAddr);
    } else {
        LogPrint(BCLog::RPC, "ThreadRPCServer method=%s user=%s\n", SanitizeString(strMethod), SanitizeString(authUser));
    }

    const UniValue& valParams = find_value(request, "params");
    if (valParams.isArray() || valParams.isObject()) {
        params = valParams;
    } else if (valParams.isNull()) {
        params = UniValue(UniValue::VARR);
    } else {
        throw JSONRPCError(RPC_INVALID_REQUEST, "Params must be an array or object");
    }
}
