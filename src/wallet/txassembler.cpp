#include <wallet/txassembler.h>

#include <wallet/wallet.h>

std::optional<AssembledTx> TxAssembler::AssembleTx(const std::vector<CRecipient>&, const CCoinControl&, int, bool,
                                                   bilingual_str& errorOut)
{
    errorOut = Untranslated("not built");
    return std::nullopt;
}
