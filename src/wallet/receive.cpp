// Ownership, credit, debit and change; trust, balances and address reuse.

#include <wallet/wallet.h>
