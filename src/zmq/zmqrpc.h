// The RPC command of the ZeroMQ notifications: "getzmqnotifications".
#ifndef QRV_ZMQ_ZMQRPC_H_
#define QRV_ZMQ_ZMQRPC_H_

class CRPCTable;

/** Appends "getzmqnotifications" to `t`. REQUIRES: the RPC server has not
 *  started. */
void RegisterZMQRPCCommands(CRPCTable& t);

#endif  // QRV_ZMQ_ZMQRPC_H_
