#pragma once
// Test probe for the sound card's ports: records every access at 0x240..0x24F and 0x340..0x347,
// passing it on to the card underneath (if any), and decodes the writes into voice operations.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "platform/pc.h"

namespace soundtest {

struct Access {
    char kind;  // 'w' byte write, 'W' 16-bit write, 'r' byte read
    std::uint16_t port;
    std::uint16_t value;
    bool operator==(const Access&) const = default;
};

inline std::string to_string(const Access& a) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%c %03X %04X", a.kind, a.port, a.value);
    return buf;
}

struct PortProbe final : machine::PortDevice {
    machine::Machine* m = nullptr;
    machine::PortDevice* card = nullptr;  // what was mapped before, or null for an empty bus
    std::vector<Access> log;
    std::uint8_t fake_ram_reads = 0;      // with faulty_ram: what port 0x347 returns
    bool faulty_ram = false;

    void attach(machine::Machine& machine) {
        m = &machine;
        card = (*machine.bus.table)[0x342];
        machine.bus.map(0x240, 0x24F, this);
        machine.bus.map(0x340, 0x347, this);
    }
    std::uint8_t in8(std::uint16_t port) override {
        std::uint8_t v = card ? card->in8(port) : 0xFF;
        if (faulty_ram && port == 0x347) v = fake_ram_reads;
        log.push_back({'r', port, v});
        return v;
    }
    void out8(std::uint16_t port, std::uint8_t value) override {
        log.push_back({'w', port, value});
        if (card) card->out8(port, value);
    }
    void out16(std::uint16_t port, std::uint16_t value) override {
        log.push_back({'W', port, value});
        if (card) card->out16(port, value);
    }
    std::size_t count(char kind, std::uint16_t port) const {
        std::size_t n = 0;
        for (const Access& a : log) n += a.kind == kind && a.port == port;
        return n;
    }
};

// The register writes of a log: (voice, register, value, width) in order.
struct RegisterWrite {
    int voice;
    int reg;
    int value;
    int bits;
};

inline std::vector<RegisterWrite> register_writes(const std::vector<Access>& log) {
    std::vector<RegisterWrite> out;
    int voice = -1, reg = -1;
    for (const Access& a : log) {
        if (a.kind == 'r') continue;
        if (a.port == 0x342) voice = a.value;
        else if (a.port == 0x343) reg = a.value;
        else if (a.port == 0x344 && a.kind == 'W') out.push_back({voice, reg, a.value, 16});
        else if (a.port == 0x345 && a.kind == 'w') out.push_back({voice, reg, a.value, 8});
    }
    return out;
}

// The voice operations a log performs, one string each: "control 6 00", "frequency 6 218",
// "loop_start 7 15789", "loop_end 7 25742", "volume 3 EFF0", "position 0 1400", "pan 5 15".
// An address pair that is not written high then low, or whose low part has fraction bits set,
// decodes as "bad ...".
inline std::vector<std::string> voice_operations(const std::vector<Access>& log) {
    std::vector<std::string> ops;
    const std::vector<RegisterWrite> w = register_writes(log);
    char buf[64];
    for (std::size_t i = 0; i < w.size(); ++i) {
        const RegisterWrite& r = w[i];
        switch (r.reg) {
            case 0x00: std::snprintf(buf, sizeof buf, "control %d %02X", r.voice, r.value); break;
            case 0x01: std::snprintf(buf, sizeof buf, "frequency %d %d", r.voice, r.value >> 1); break;
            case 0x09: std::snprintf(buf, sizeof buf, "volume %d %04X", r.voice, r.value); break;
            case 0x0C: std::snprintf(buf, sizeof buf, "pan %d %d", r.voice, r.value); break;
            case 0x02: case 0x04: case 0x0A: {
                const char* name = r.reg == 0x02 ? "loop_start" : r.reg == 0x04 ? "loop_end" : "position";
                if (i + 1 < w.size() && w[i + 1].reg == r.reg + 1 && w[i + 1].voice == r.voice && r.bits == 16 &&
                    w[i + 1].bits == 16 && (w[i + 1].value & 0x1FF) == 0) {
                    const int address = (r.value << 7) | (w[i + 1].value >> 9);
                    std::snprintf(buf, sizeof buf, "%s %d %d", name, r.voice, address);
                    ++i;
                } else {
                    std::snprintf(buf, sizeof buf, "bad %s %d", name, r.voice);
                }
                break;
            }
            default: std::snprintf(buf, sizeof buf, "register %02X %d %X", r.reg, r.voice, r.value); break;
        }
        ops.emplace_back(buf);
    }
    return ops;
}

struct NoCard {
    explicit NoCard(machine::Machine&) {}
};

// A machine bound to the platform services for the length of a test, with a probe on the card's
// ports (and, if wanted, the card underneath).
template <class Card>
struct Rig {
    machine::Machine m;
    Card card;
    PortProbe probe;
    Rig() : card(m) {
        probe.attach(m);
        platform::bind(&m);
    }
    ~Rig() { platform::bind(nullptr); }
};

}  // namespace soundtest
