// Peer-to-peer protocol version numbers.
//
// PROTOCOL_VERSION is what this node speaks and the version word of network
// streams; the other constants are the versions at which a message or field
// appeared, so that the peer code can decide what a given peer understands.
//
// Thread safety: constants only.
#ifndef QRV_VERSION_H_
#define QRV_VERSION_H_

// The protocol version of this node.
static const int PROTOCOL_VERSION = 70016;

// Version used for the "version" handshake messages before the peers agree
// on one.
static const int INIT_PROTO_VERSION = 209;

// Peers older than this are disconnected.
static const int MIN_PEER_PROTO_VERSION = 31800;

// "ping" carries a nonce and is answered with "pong" from this version on.
static const int BIP0031_VERSION = 60000;

// From this version on, bloom-filter messages need the peer's bloom service
// bit.
static const int NO_BLOOM_VERSION = 70011;

// "sendheaders" exists from this version on.
static const int SENDHEADERS_VERSION = 70012;

// "feefilter" exists from this version on.
static const int FEEFILTER_VERSION = 70013;

// Compact blocks (short transaction ids) exist from this version on.
static const int SHORT_IDS_BLOCKS_VERSION = 70014;

// From this version on, an invalid compact block is not cause for a ban.
static const int INVALID_CB_NO_BAN_VERSION = 70015;

// "wtxidrelay" exists from this version on.
static const int WTXID_RELAY_VERSION = 70016;

#endif  // QRV_VERSION_H_
