// WalletContext: what the wallet client hands to the wallet RPC commands:
// the node's chain interface and the argument store. It owns neither.
#ifndef QRV_WALLET_CONTEXT_H_
#define QRV_WALLET_CONTEXT_H_

class ArgsManager;
namespace interfaces {
class Chain;
} // namespace interfaces

struct WalletContext {
    interfaces::Chain* chain{nullptr};
    ArgsManager* args{nullptr};
};

#endif // QRV_WALLET_CONTEXT_H_
