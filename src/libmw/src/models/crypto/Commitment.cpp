/*
 * Makes commitments to a value through Pedersen, with the blinding factor used as given, switched
 * first or drawn at random.
 */
#include <mw/models/crypto/Commitment.h>

#include <amount.h>
#include <mw/crypto/Pedersen.h>
#include <random.h>

Commitment Commitment::Blinded(const BlindingFactor& blind, uint64_t value) { return Pedersen::Commit(value, blind); }

Commitment Commitment::Transparent(uint64_t value) { return Pedersen::CommitTransparent(value); }

Commitment Commitment::Switch(const BlindingFactor& blind, uint64_t value)
{
    // The value enters twice: it picks the switched blind and is then committed under it.
    return Pedersen::Commit(value, Pedersen::BlindSwitch(blind, value));
}

Commitment Commitment::Random()
{
    const uint64_t value = GetRand(static_cast<uint64_t>(MAX_MONEY));
    const BlindingFactor blind = BlindingFactor::Random();
    return Blinded(blind, value);
}
