// The network command set: peers and their traffic, manual connections,
// bans, known addresses and the network switch.
//
// Thread safety: the commands may run on several RPC threads at once; they
// take no lock of their own but rely on the connection and ban managers'.
#ifndef QRV_RPC_NET_H_
#define QRV_RPC_NET_H_

class BanMan;
class CConnman;
class CRPCTable;
namespace util {
class Ref;
}  // namespace util

/** The node's connection manager; RPC_INTERNAL_ERROR "Node context not
 *  found" without a node context, RPC_CLIENT_P2P_DISABLED when the node runs
 *  without peer-to-peer networking. */
CConnman& EnsureConnman(const util::Ref& context);

/** The node's ban manager; RPC_DATABASE_ERROR "Error: Ban database not
 *  loaded" when the node keeps no ban list. */
BanMan& EnsureBanman(const util::Ref& context);

/** Appends the 15 network commands to `t`. Called once by start-up, before
 *  the RPC server runs. */
void RegisterNetRPCCommands(CRPCTable& t);

#endif  // QRV_RPC_NET_H_
