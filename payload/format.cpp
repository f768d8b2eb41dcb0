/*
 * Compares the block's first bytes with PayloadHeader and refuses blocks shorter than the header.
 */
#include "payload/format.h"

bool CheckPayloadHeader(const std::uint8_t* block, std::uint64_t length) {
    if (length < PayloadHeaderSize) {
        return false;
    }
    for (std::uint64_t i = 0; i < PayloadHeaderSize; ++i) {
        if (block[i] != PayloadHeader[i]) {
            return false;
        }
    }
    return true;
}
