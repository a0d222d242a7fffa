/*
 * Each card operation becomes a short run of port writes: a register number goes to the select
 * port, then its value to a data port. Voice registers act on the voice last written to the voice
 * port, so each voice function selects its voice first. Both selections live in the card and stay
 * until the next one, so a run must not be interleaved with another. card_init comes first and
 * reports whether sample memory answers; card_upload_bank then fills that memory, and the voice
 * functions point voices into it.
 */
#include "sound/card.h"

#include "assets/sample_bank.h"
#include "platform/pc.h"

namespace sound {

namespace {

constexpr std::uint16_t PORT_MIX = 0x240;
constexpr std::uint16_t PORT_IRQ_STATUS = 0x246;
constexpr std::uint16_t PORT_MIDI = 0x340;
constexpr std::uint16_t PORT_VOICE = 0x342;
constexpr std::uint16_t PORT_REGISTER = 0x343;
// A 16-bit register is written as a word at the low data port; an 8-bit one goes through the high.
constexpr std::uint16_t PORT_DATA_LOW = 0x344;
constexpr std::uint16_t PORT_DATA_HIGH = 0x345;
constexpr std::uint16_t PORT_RAM = 0x347;

constexpr std::uint8_t REG_CONTROL = 0x00;
constexpr std::uint8_t REG_FREQUENCY = 0x01;
constexpr std::uint8_t REG_LOOP_START_HIGH = 0x02;
constexpr std::uint8_t REG_LOOP_START_LOW = 0x03;
constexpr std::uint8_t REG_END_HIGH = 0x04;
constexpr std::uint8_t REG_END_LOW = 0x05;
constexpr std::uint8_t REG_VOLUME = 0x09;
constexpr std::uint8_t REG_POSITION_HIGH = 0x0A;
constexpr std::uint8_t REG_POSITION_LOW = 0x0B;
constexpr std::uint8_t REG_PAN = 0x0C;
constexpr std::uint8_t REG_RAMP_CONTROL = 0x0D;
constexpr std::uint8_t REG_ACTIVE_VOICES = 0x0E;
constexpr std::uint8_t REG_DMA_CONTROL = 0x41;
constexpr std::uint8_t REG_RAM_ADDRESS_LOW = 0x43;
constexpr std::uint8_t REG_RAM_ADDRESS_HIGH = 0x44;
constexpr std::uint8_t REG_TIMER_CONTROL = 0x45;
constexpr std::uint8_t REG_SAMPLING_CONTROL = 0x49;
constexpr std::uint8_t REG_RESET = 0x4C;
constexpr std::uint8_t REG_INTERRUPT_SOURCE = 0x8F;

constexpr std::uint8_t RESET_HOLD = 0;
constexpr std::uint8_t RESET_RUN = 1;
constexpr std::uint8_t RESET_RUN_OUTPUT_INTERRUPTS = 7;
constexpr std::uint8_t RESET_RUN_OUTPUT = 3;
// The register takes the voice count less one in its low bits: 0xC0 | 13 is 0xCD.
constexpr std::uint8_t ACTIVE_14_VOICES = 0xC0 | (14 - 1);
constexpr std::uint8_t RAMP_STOPPED = 3;
constexpr std::uint8_t MIX_LINE_OUT_ONLY = 1;
constexpr std::uint8_t MIDI_RESET = 3;

void select_register(std::uint8_t reg) { platform::out8(PORT_REGISTER, reg); }

void write8(std::uint8_t reg, std::uint8_t value) {
    select_register(reg);
    platform::out8(PORT_DATA_HIGH, value);
}

void write16(std::uint8_t reg, std::uint16_t value) {
    select_register(reg);
    platform::out16(PORT_DATA_LOW, value);
}

std::uint8_t read8(std::uint8_t reg) {
    select_register(reg);
    return platform::in8(PORT_DATA_HIGH);
}

// An address register pair: bits 19..7 in the high part, bits 6..0 at the top of the low part.
void write_address(std::uint8_t high_reg, std::uint8_t low_reg, std::uint32_t address) {
    // The masks keep address bits 0 to 19 and drop higher ones. Address 13'092 is 102 * 128 + 36,
    // so the high register gets 102 and the low one 36 << 9 = 18'432.
    write16(high_reg, static_cast<std::uint16_t>((address >> 7) & 0x1FFF));
    write16(low_reg, static_cast<std::uint16_t>((address & 0x7F) << 9));
}

// The values are thrown away: reading these registers is what acknowledges a pending interrupt.
void clear_card_interrupts() {
    platform::in8(PORT_IRQ_STATUS);
    read8(REG_DMA_CONTROL);
    read8(REG_SAMPLING_CONTROL);
    read8(REG_INTERRUPT_SOURCE);
}

}  // namespace

// The delay is the time seven port reads take on the bus; the bytes read are dropped and memory is
// unchanged.
void settle_delay() {
    for (int i = 0; i < 7; ++i) platform::in8(PORT_RAM);
}

// The 20-bit address is split over two registers before each byte: 0x12345 goes out as 0x2345 and
// 0x01.
void ram_poke(std::uint32_t address, std::uint8_t value) {
    write16(REG_RAM_ADDRESS_LOW, static_cast<std::uint16_t>(address & 0xFFFF));
    write8(REG_RAM_ADDRESS_HIGH, static_cast<std::uint8_t>((address >> 16) & 0x0F));
    platform::out8(PORT_RAM, value);
}

std::uint8_t ram_peek(std::uint32_t address) {
    write16(REG_RAM_ADDRESS_LOW, static_cast<std::uint16_t>(address & 0xFFFF));
    write8(REG_RAM_ADDRESS_HIGH, static_cast<std::uint8_t>((address >> 16) & 0x0F));
    return platform::in8(PORT_RAM);
}

bool card_init() {
    write8(REG_RESET, RESET_HOLD);
    settle_delay();
    settle_delay();
    write8(REG_RESET, RESET_RUN);
    settle_delay();
    settle_delay();
    platform::out8(PORT_MIDI, MIDI_RESET);
    settle_delay();
    settle_delay();
    platform::out8(PORT_MIDI, 0);
    write8(REG_DMA_CONTROL, 0);
    write8(REG_TIMER_CONTROL, 0);
    write8(REG_SAMPLING_CONTROL, 0);
    write8(REG_ACTIVE_VOICES, ACTIVE_14_VOICES);
    clear_card_interrupts();
    // The counter is a signed int because the loop ends when it drops below 0.
    for (int v = 13; v >= 0; --v) {
        platform::out8(PORT_VOICE, static_cast<std::uint8_t>(v));
        write8(REG_CONTROL, VC_HALT);
        write8(REG_RAMP_CONTROL, RAMP_STOPPED);
        settle_delay();
    }
    // Cleared again after the voices are halted, so that nothing raised meanwhile is pending when
    // the next write sets the interrupt bit.
    clear_card_interrupts();
    write8(REG_RESET, RESET_RUN_OUTPUT_INTERRUPTS);

    // Memory test: no card, or a card without working sample memory, fails here.
    ram_poke(0, 0xAA);
    // The second, complementary pattern goes out before the first is read back, so a bus that
    // merely echoes the last byte written fails at address 0.
    ram_poke(1, 0x55);
    if (ram_peek(0) != 0xAA) return false;
    if (ram_peek(1) != 0x55) return false;
    ram_poke(0, 0);
    ram_poke(1, 0);

    platform::out8(PORT_MIX, MIX_LINE_OUT_ONLY);
    // Going from 7 to 3 clears bit 2, the interrupt enable, and leaves the output on.
    write8(REG_RESET, RESET_RUN_OUTPUT);
    return true;
}

void card_upload_bank() {
    static_assert(assets::sample_bank.size() == SAMPLE_BANK_BYTES);
    static_assert(SAMPLE_BANK_BYTES <= 0x10000, "the bank is addressed with the high address bits at 0");
    // card_sample moves the range from unsigned to signed: 0x00 becomes 0x80, 0xFF becomes 0x7F.
    for (std::uint32_t a = 0; a < SAMPLE_BANK_BYTES; ++a) ram_poke(a, card_sample(assets::sample_bank[a]));
}

void voice_set_control(std::uint8_t voice, std::uint8_t control) {
    platform::out8(PORT_VOICE, voice);
    write8(REG_CONTROL, control);
}

// The value sits one bit up in the register, with bit 0 zero: 245 is written as 490. Values from
// 0x8000 up would lose their top bit.
void voice_set_frequency(std::uint8_t voice, std::uint16_t n) {
    platform::out8(PORT_VOICE, voice);
    write16(REG_FREQUENCY, static_cast<std::uint16_t>(n << 1));
}

void voice_set_loop_start(std::uint8_t voice, std::uint32_t address) {
    platform::out8(PORT_VOICE, voice);
    write_address(REG_LOOP_START_HIGH, REG_LOOP_START_LOW, address);
}

void voice_set_loop_end(std::uint8_t voice, std::uint32_t address) {
    platform::out8(PORT_VOICE, voice);
    write_address(REG_END_HIGH, REG_END_LOW, address);
}

void voice_set_volume(std::uint8_t voice, std::uint16_t volume) {
    platform::out8(PORT_VOICE, voice);
    write16(REG_VOLUME, volume);
}

void voice_set_position(std::uint8_t voice, std::uint32_t address) {
    platform::out8(PORT_VOICE, voice);
    write_address(REG_POSITION_HIGH, REG_POSITION_LOW, address);
}

void voice_set_pan(std::uint8_t voice, std::uint8_t pan) {
    platform::out8(PORT_VOICE, voice);
    write8(REG_PAN, pan);
}

}  // namespace sound
