#include "image/composite.h"

// Placeholder until composite groups land: every group is refused.
bool compose_layers(byte_span, byte_span, byte_span) {
    refuse("composite groups are not drawn yet");
    return false;
}

void blit_layer(const std::uint8_t*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                std::int32_t, std::int32_t, std::int32_t, std::int32_t) {}
