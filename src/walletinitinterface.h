// The wallet component's hooks into node start-up.
//
// Start-up calls the one instance, g_wallet_init_interface, four times: to
// ask whether wallet support is built in, to register the wallet's options,
// to check and adjust them, and to construct the wallet client that the node
// then verifies, loads, starts, flushes and stops with its other chain
// clients. A program without the wallet links the stand-in
// (dummywallet.cpp), which accepts the wallet's option names and makes no
// client.
//
// Thread safety: called from the start-up thread only.
#ifndef QRV_WALLETINITINTERFACE_H_
#define QRV_WALLETINITINTERFACE_H_

class ArgsManager;
struct NodeContext;

class WalletInitInterface
{
public:
    /** Whether the wallet component is built in. */
    virtual bool HasWalletSupport() const = 0;
    /** Registers the wallet's options in `argsman`. */
    virtual void AddWalletOptions(ArgsManager& argsman) const = 0;
    /** Checks and adjusts the wallet options in gArgs; false after
     *  reporting an error, which stops start-up. */
    virtual bool ParameterInteraction() const = 0;
    /** Creates the wallet client in `node` unless wallets are disabled. */
    virtual void Construct(NodeContext& node) const = 0;

    virtual ~WalletInitInterface() {}
};

extern const WalletInitInterface& g_wallet_init_interface;

#endif  // QRV_WALLETINITINTERFACE_H_
