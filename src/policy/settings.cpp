/*
 * Gives the relay policy settings the defaults that hold until options replace them.
 */
#include <policy/settings.h>

bool fIsBareMultisigStd = DEFAULT_PERMIT_BAREMULTISIG;
CFeeRate dustRelayFee = CFeeRate(DUST_RELAY_TX_FEE);
CFeeRate incrementalRelayFee = CFeeRate(DEFAULT_INCREMENTAL_RELAY_FEE);
unsigned int nBytesPerSigOp = DEFAULT_BYTES_PER_SIGOP;
