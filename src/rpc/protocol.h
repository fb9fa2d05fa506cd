// The numbers of the RPC interface that callers see: HTTP status codes of
// the JSON-RPC and REST replies, and the JSON-RPC error codes that every
// failing call carries in its error object.
//
// Thread safety: constants only.
#ifndef QRV_RPC_PROTOCOL_H_
#define QRV_RPC_PROTOCOL_H_

// HTTP status codes of the replies.
enum HTTPStatusCode {
    HTTP_OK = 200,
    HTTP_BAD_REQUEST = 400,
    HTTP_UNAUTHORIZED = 401,
    HTTP_FORBIDDEN = 403,
    HTTP_NOT_FOUND = 404,
    HTTP_BAD_METHOD = 405,
    HTTP_INTERNAL_SERVER_ERROR = 500,
    HTTP_SERVICE_UNAVAILABLE = 503,
};

// JSON-RPC error codes. Several names share a value: the later names are
// the ones command sets use today, the earlier ones stay for callers that
// know them.
enum RPCErrorCode {
    // Standard JSON-RPC 2.0 errors. RPC_INVALID_REQUEST is answered with HTTP
    // 400 and RPC_METHOD_NOT_FOUND with 404 (see httprpc).
    RPC_INVALID_REQUEST = -32600,
    RPC_METHOD_NOT_FOUND = -32601,
    RPC_INVALID_PARAMS = -32602,
    // RPC_INTERNAL_ERROR is used only for genuine internal faults and for
    // "No timer handler registered for RPC".
    RPC_INTERNAL_ERROR = -32603,
    RPC_PARSE_ERROR = -32700,

    // General application errors.
    RPC_MISC_ERROR = -1,                 //!< std::exception thrown by a command
    RPC_TYPE_ERROR = -3,                 //!< a value of the wrong JSON type
    RPC_INVALID_ADDRESS_OR_KEY = -5,     //!< invalid address or key
    RPC_OUT_OF_MEMORY = -7,              //!< ran out of memory
    RPC_INVALID_PARAMETER = -8,          //!< invalid, missing or duplicate parameter
    RPC_DATABASE_ERROR = -20,            //!< database error
    RPC_DESERIALIZATION_ERROR = -22,     //!< error parsing or validating bytes
    RPC_VERIFY_ERROR = -25,              //!< general error while submitting a transaction or block
    RPC_VERIFY_REJECTED = -26,           //!< refused by network rules
    RPC_VERIFY_ALREADY_IN_CHAIN = -27,   //!< already in the chain
    RPC_IN_WARMUP = -28,                 //!< the node is still starting
    RPC_METHOD_DEPRECATED = -32,         //!< the method is deprecated

    // The same values under the names used for transactions.
    RPC_TRANSACTION_ERROR = RPC_VERIFY_ERROR,
    RPC_TRANSACTION_REJECTED = RPC_VERIFY_REJECTED,
    RPC_TRANSACTION_ALREADY_IN_CHAIN = RPC_VERIFY_ALREADY_IN_CHAIN,

    // Peer-to-peer client errors.
    RPC_CLIENT_NOT_CONNECTED = -9,          //!< not connected, or shutting down
    RPC_CLIENT_IN_INITIAL_DOWNLOAD = -10,   //!< still downloading initial blocks
    RPC_CLIENT_NODE_ALREADY_ADDED = -23,    //!< node is already added
    RPC_CLIENT_NODE_NOT_ADDED = -24,        //!< node has not been added before
    RPC_CLIENT_NODE_NOT_CONNECTED = -29,    //!< node to disconnect not found among connected nodes
    RPC_CLIENT_INVALID_IP_OR_SUBNET = -30,  //!< invalid IP address or subnet
    RPC_CLIENT_P2P_DISABLED = -31,          //!< no valid connection manager instance found
    RPC_CLIENT_NODE_CAPACITY_REACHED = -34, //!< the limit of manually added nodes is reached
    RPC_CLIENT_MEMPOOL_DISABLED = -33,      //!< no memory pool instance found

    // Wallet errors.
    RPC_WALLET_ERROR = -4,                  //!< unspecified problem with the wallet
    RPC_WALLET_INSUFFICIENT_FUNDS = -6,     //!< not enough funds in wallet or account
    RPC_WALLET_INVALID_LABEL_NAME = -11,    //!< invalid label name
    RPC_WALLET_KEYPOOL_RAN_OUT = -12,       //!< the key pool ran out; call keypoolrefill first
    RPC_WALLET_UNLOCK_NEEDED = -13,         //!< enter the wallet passphrase with walletpassphrase first
    RPC_WALLET_PASSPHRASE_INCORRECT = -14,  //!< the wallet passphrase entered was incorrect
    RPC_WALLET_WRONG_ENC_STATE = -15,       //!< command given in the wrong encryption state
    RPC_WALLET_ENCRYPTION_FAILED = -16,     //!< failed to encrypt the wallet
    RPC_WALLET_ALREADY_UNLOCKED = -17,      //!< the wallet is already unlocked
    RPC_WALLET_NOT_FOUND = -18,             //!< invalid wallet specified
    RPC_WALLET_NOT_SPECIFIED = -19,         //!< no wallet specified (several are loaded)

    // The former name of RPC_WALLET_INVALID_LABEL_NAME.
    RPC_WALLET_INVALID_ACCOUNT_NAME = RPC_WALLET_INVALID_LABEL_NAME,

    // No longer raised; kept so that callers that test for it still compile.
    RPC_FORBIDDEN_BY_SAFE_MODE = -2,
};

#endif  // QRV_RPC_PROTOCOL_H_
