// Serializes the payload of an outgoing peer message.
//
// A maker is bound to the serialization version agreed with one peer; Make
// writes its arguments in order into a CSerializedNetMsg with the network
// stream type and that version ORed with the flags given. The flags
// SERIALIZE_TRANSACTION_NO_WITNESS and SERIALIZE_NO_ZODE leave witness and
// extension-block data out of transactions and blocks.
//
// Thread safety: a maker holds one constant; use it anywhere.
#ifndef QRV_NETMESSAGEMAKER_H_
#define QRV_NETMESSAGEMAKER_H_

#include <net.h>
#include <serialize.h>
#include <streams.h>

#include <string>
#include <utility>

class CNetMsgMaker
{
public:
    explicit CNetMsgMaker(int nVersionIn) : nVersion(nVersionIn) {}

    template <typename... Args>
    CSerializedNetMsg Make(int nFlags, std::string msg_type, Args&&... args) const
    {
        CSerializedNetMsg msg;
        msg.m_type = std::move(msg_type);
        CVectorWriter{SER_NETWORK, nFlags | nVersion, msg.data, 0, std::forward<Args>(args)...};
        return msg;
    }

    template <typename... Args>
    CSerializedNetMsg Make(std::string msg_type, Args&&... args) const
    {
        return Make(0, std::move(msg_type), std::forward<Args>(args)...);
    }

private:
    const int nVersion;
};

#endif  // QRV_NETMESSAGEMAKER_H_
