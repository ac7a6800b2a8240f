/*
 * Turns four binary stimulus formats into a timeline of output levels. Each Play function decodes
 * its bytes into one shared form, a list of steps that set a level, jump back or do both, and Run
 * checks and plays that list. List and block words give a loop's start as a distance in words,
 * which ResolveJumps turns into step indexes once the whole stream is read; segment records name
 * the step directly, and classic words have no loops. The first fault found ends the work with an
 * empty timeline, and no state is kept between calls.
 */
#include "emulator/stimgen/StimulusPlayers.h"

#include <optional>
#include <ostream>

#include "emulator/kdriver/LittleEndian.h"

namespace vek::emulator::stimgen {

namespace {

// One step of a program: an output level, a jump back, or both (a segment
// record that ends a loop).
struct Step {
    bool level = false;
    int64_t code = 0;
    uint32_t sync = 0;
    uint64_t duration = 0;
    bool jump = false;
    uint64_t target = 0;  // step index the jump goes to
    // Counts the first run of the body too: 3 passes means two jumps back.
    uint64_t passes = 0;  // in all; 0 without end
    // List words: the depth field of a short loop word, checked against
    // the loops inside its body.
    std::optional<uint32_t> depthField;
};

struct Program {
    std::vector<Step> steps;
    std::string fault;
};

std::string At(const std::string& what, uint64_t index) { return what + " at " + std::to_string(index); }

void Emit(std::vector<PlayedLevel>& timeline, int64_t code, uint32_t sync, uint64_t duration)
{
    // Neighbours with the same output merge: durations 10 and 20 of code 5 with equal sync become
    // one entry of 30, so the number of entries is not the number of steps.
    if (!timeline.empty() && timeline.back().code == code && timeline.back().sync == sync) {
        timeline.back().duration += duration;
        return;
    }
    timeline.push_back({code, sync, duration});
}

// Checks that the loops nest (a loop's bounds never cut another's), that
// their targets lie inside the stream, and that depth fields match; returns
// a fault or empty. Loop bounds are [target, jump step].
std::string CheckLoops(const std::vector<Step>& steps)
{
    struct Open {
        uint64_t start, end;
        uint32_t innerDepth;
    };
    std::vector<Open> done;  // disjoint loops seen so far, by end
    for (uint64_t e = 0; e < steps.size(); ++e) {
        const Step& s = steps[e];
        if (!s.jump)
            continue;
        if (s.target > e)
            return At("jump outside the loop's own past", e);
        uint32_t inner = 0;
        bool hasInner = false;
        // Finished loops that end at or after the target must lie wholly inside the new one. After
        // a loop [2, 5], a jump at step 8 to step 1 encloses it, one to step 6 leaves it alone,
        // and one to step 4 cuts it, since 2 < 4 <= 5.
        while (!done.empty() && done.back().end >= s.target) {
            if (done.back().start < s.target)
                return At("loop crossing another loop's bounds", e);
            inner = std::max(inner, done.back().innerDepth + 1);
            hasInner = true;
            done.pop_back();
        }
        const uint32_t depth = hasInner ? inner : 0;
        if (s.depthField && *s.depthField != depth)
            return At("loop word's depth field does not match its body", e);
        // The new loop replaces those it enclosed, which keeps the list disjoint and ordered by
        // end; the search from the back relies on that.
        done.push_back({s.target, e, depth});
    }
    return {};
}

PlayResult Run(const Program& program, const PlayOptions& options)
{
    PlayResult result;
    if (!program.fault.empty()) {
        result.fault = program.fault;
        return result;
    }
    result.fault = CheckLoops(program.steps);
    if (!result.fault.empty())
        return result;
    const std::vector<Step>& steps = program.steps;
    std::vector<uint64_t> counters(steps.size(), 0);
    uint64_t executed = 0;
    for (uint64_t pc = 0; pc < steps.size();) {
        // Counts steps, jumps included, so nested loops with huge pass counts still end; a program
        // that finishes in exactly maxSteps steps is not marked truncated.
        if (++executed > options.maxSteps) {
            result.truncated = true;
            break;
        }
        const Step& s = steps[pc];
        if (s.level)
            Emit(result.timeline, s.code, s.sync, s.duration);
        if (s.jump) {
            uint64_t& counter = counters[pc];
            if (s.passes == 0) {
                // An endless loop stops the whole run, as nothing after it can be reached: with
                // endlessPasses 3 the body plays three times and the third arrival here breaks.
                if (++counter >= options.endlessPasses) {
                    result.endless = true;
                    break;
                }
                pc = s.target;
                continue;
            }
            // Loaded on arrival and counted down: 3 passes drop to 2 and 1, jumping back each
            // time, then to 0 and on. Ending at 0 lets an outer loop's next round load it afresh.
            if (counter == 0)
                counter = s.passes;
            if (--counter > 0) {
                pc = s.target;
                continue;
            }
        }
        ++pc;
    }
    return result;
}

std::vector<uint32_t> Words32(std::span<const uint8_t> data)
{
    std::vector<uint32_t> words(data.size() / 4);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = le::Get32(data.data() + 4 * i);
    return words;
}

// List and block words share the loop pair: kind 2 (the body's length) and
// kind 3 (the passes, 0 without end). Body starts are word indexes, mapped
// to steps afterwards.
struct PendingJump {
    uint64_t step;
    uint64_t word;  // the loop word's own index
    uint64_t back;
};

std::string ResolveJumps(Program& program, const std::vector<int64_t>& stepOfWord,
                         const std::vector<PendingJump>& jumps)
{
    for (const PendingJump& j : jumps) {
        if (j.back == 0)
            return At("loop word without a body", j.word);
        // Must come before the subtraction below, which is unsigned and would wrap to a huge
        // index.
        if (j.back > j.word)
            return At("loop body starting before the stream", j.word);
        // The second word of a pair holds -1, as no step begins there. If words 0 and 1 are one
        // long level and the loop word is word 3, a body of 3 starts at step 0 and a body of 2 is
        // refused.
        const int64_t target = stepOfWord[j.word - j.back];
        if (target < 0)
            return At("loop body starting inside a word pair", j.word);
        program.steps[j.step].target = static_cast<uint64_t>(target);
    }
    return {};
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const PlayedLevel& level)
{
    return out << "{" << level.code << ", sync 0x" << std::hex << level.sync << std::dec << ", " << level.duration
               << "}";
}

// Sums what was played, so a truncated or endless run counts up to where it stopped, and a segment
// stream's repeat word is not multiplied in.
uint64_t PlayResult::TotalDuration() const
{
    uint64_t total = 0;
    for (const PlayedLevel& l : timeline)
        total += l.duration;
    return total;
}

PlayResult PlayListWords(std::span<const uint8_t> data, const PlayOptions& options)
{
    Program program;
    if (data.size() % 4 != 0) {
        program.fault = "length " + std::to_string(data.size()) + " is no whole number of words";
        return Run(program, options);
    }
    const std::vector<uint32_t> w = Words32(data);
    std::vector<int64_t> stepOfWord(w.size(), -1);
    std::vector<PendingJump> jumps;
    // The header does not advance i: a case moves it by the one or two words it used. A faulty
    // case may leave i alone, because the fault ends the loop.
    for (uint64_t i = 0; i < w.size() && program.fault.empty();) {
        const uint32_t kind = w[i] >> 28;
        stepOfWord[i] = static_cast<int64_t>(program.steps.size());
        Step s;
        switch (kind) {
        case 0: {
            s.level = true;
            s.code = w[i] & 0xFFFF;
            // The field holds ticks less one, so 0 lasts 1 tick and 0xFFF without an extension
            // lasts 4096.
            const uint32_t field = (w[i] >> 16) & 0xFFF;
            s.duration = field + 1;
            if (field == 0xFFF && i + 1 < w.size() && (w[i + 1] >> 28) == 4) {
                const uint32_t ext = w[i + 1];
                if (ext & 0x08000000)
                    program.fault = At("extension word with bit 27 set", i + 1);
                else if ((ext & 0x07FFFFFF) == 0)
                    program.fault = At("extension of 0 ticks", i + 1);
                // The extension replaces the field's value and is not added to it: 0x0FFF0005 then
                // 0x40002710 gives code 5 for 10000 ticks.
                s.duration = ext & 0x07FFFFFF;
                i += 2;
            } else {
                ++i;
            }
            break;
        }
        case 1: {
            s.jump = true;
            // 0x10030002 reads as 3 passes, depth 0 and a body of the 2 words before it.
            s.passes = (w[i] >> 16) & 0x3FF;
            s.depthField = (w[i] >> 26) & 3;
            // Refused here because Run would take 0 passes as endless, which the two-word loop
            // form is there to ask for.
            if (s.passes == 0)
                program.fault = At("loop word of 0 passes", i);
            jumps.push_back({program.steps.size(), i, w[i] & 0xFFFF});
            ++i;
            break;
        }
        case 2: {
            if (i + 1 >= w.size() || (w[i + 1] >> 28) != 3) {
                program.fault = At("loop length word without its count word", i);
                break;
            }
            s.jump = true;
            s.passes = w[i + 1] & 0x0FFFFFFF;
            // The body is counted back from the pair's first word. The size before the push below
            // is the index this step will get.
            jumps.push_back({program.steps.size(), i, w[i] & 0x0FFFFFFF});
            i += 2;
            break;
        }
        case 3:
            program.fault = At("loop count word without its length word", i);
            break;
        case 4:
            program.fault = At("extension word without a data word of 0xFFF", i);
            break;
        default:
            program.fault = At("word of unknown kind " + std::to_string(kind), i);
            break;
        }
        program.steps.push_back(s);
    }
    if (program.fault.empty())
        program.fault = ResolveJumps(program, stepOfWord, jumps);
    return Run(program, options);
}

PlayResult PlayBlockWords(std::span<const uint8_t> data, const PlayOptions& options)
{
    Program program;
    if (data.size() % 4 != 0) {
        program.fault = "length " + std::to_string(data.size()) + " is no whole number of words";
        return Run(program, options);
    }
    const std::vector<uint32_t> w = Words32(data);
    std::vector<int64_t> stepOfWord(w.size(), -1);
    std::vector<PendingJump> jumps;
    for (uint64_t i = 0; i < w.size() && program.fault.empty();) {
        const uint32_t kind = w[i] >> 28;
        stepOfWord[i] = static_cast<int64_t>(program.steps.size());
        Step s;
        if (kind == 0) {
            if (w[i] & 0x08000000)
                program.fault = At("data word with bit 27 set", i);
            s.level = true;
            s.code = w[i] & 0xFFFF;
            // 0x04090005 has a field of 9, so 10 ticks, and bit 26 makes them 10000.
            s.duration = ((w[i] >> 16) & 0x3FF) + 1;
            if (w[i] & 0x04000000)
                s.duration *= 1000;
            ++i;
        } else if (kind == 2) {
            if (i + 1 >= w.size() || (w[i + 1] >> 28) != 3) {
                program.fault = At("loop length word without its count word", i);
                break;
            }
            s.jump = true;
            s.passes = w[i + 1] & 0x0FFFFFFF;
            jumps.push_back({program.steps.size(), i, w[i] & 0x0FFFFFFF});
            i += 2;
        } else if (kind == 3) {
            program.fault = At("loop count word without its length word", i);
        } else {
            program.fault = At("word of unknown kind " + std::to_string(kind), i);
        }
        program.steps.push_back(s);
    }
    if (program.fault.empty())
        program.fault = ResolveJumps(program, stepOfWord, jumps);
    return Run(program, options);
}

PlayResult PlayClassicWords(std::span<const uint8_t> data, uint32_t dacBits, const PlayOptions& options)
{
    static constexpr uint64_t kUnits[4] = {20, 20000, 20000000, 20000000000ull};
    Program program;
    if (data.size() % 2 != 0) {
        program.fault = "length " + std::to_string(data.size()) + " is no whole number of words";
    } else if (dacBits > 16) {
        program.fault = "a DAC of " + std::to_string(dacBits) + " bits";
    }
    for (uint64_t i = 0; i < data.size() / 2 && program.fault.empty(); ++i) {
        const uint16_t w = le::Get16(data.data() + 2 * i);
        if (w & 0x8000) {
            if (program.steps.empty()) {
                program.fault = At("time word before the first sample", i);
                break;
            }
            uint64_t n = w & 0x3FF;
            const uint32_t unit = (w >> 10) & 3;
            // A count of 0 in the largest unit stands for 1024; in the other units it adds
            // nothing.
            if (n == 0 && unit == 3)
                n = 1024;
            // Time words add to the sample's own 20: a sample followed by 0x8005 lasts 20 + 5 * 20
            // = 120. Several may follow one sample.
            program.steps.back().duration += n * kUnits[unit];
            continue;
        }
        Step s;
        s.level = true;
        s.duration = kUnits[0];
        if (dacBits == 0) {
            s.code = w;
        } else {
            // Sign and magnitude, not two's complement: with 12 bits the sign is 0x800, so 0x0803
            // is -3. With 16 bits the sign would be bit 15, which marks time words, so codes stay
            // at 0 or above.
            const uint32_t sign = 1u << (dacBits - 1);
            if (dacBits < 16 && (w & ~((sign << 1) - 1) & 0x7FFF)) {
                program.fault = At("amplitude word with bits above the DAC's sign bit", i);
                break;
            }
            const int64_t magnitude = w & (sign - 1);
            s.code = (w & sign) ? -magnitude : magnitude;
        }
        program.steps.push_back(s);
    }
    return Run(program, options);
}

PlayResult PlaySegmentRecords(std::span<const uint8_t> data, const PlayOptions& options)
{
    Program program;
    const std::vector<uint32_t> w = Words32(data);
    const uint64_t available = w.size() / 4;
    uint64_t terminator = available;
    for (uint64_t r = 0; r < available; ++r)
        if (w[4 * r] == 0 && w[4 * r + 1] == 0 && w[4 * r + 2] == 0 && w[4 * r + 3] == 0) {
            terminator = r;
            break;
        }
    uint32_t repeat = 0;
    // Two records need 16 * 3 + 4 = 52 bytes with terminator and repeat word. The exact match also
    // refuses lengths that are no multiple of 4 and keeps the read of the repeat word in range.
    if (terminator == available) {
        program.fault = "no terminating record";
    } else if (data.size() != 16 * (terminator + 1) + 4) {
        program.fault = data.size() < 16 * (terminator + 1) + 4 ? "no repeat word after the terminating record"
                                                                 : "bytes after the repeat word";
    } else {
        repeat = w[4 * (terminator + 1)];
    }
    for (uint64_t r = 0; r < terminator && program.fault.empty(); ++r) {
        const uint32_t ticks = w[4 * r], control = w[4 * r + 3];
        if (ticks == 0 || ticks > 65536) {
            program.fault = At("record of " + std::to_string(ticks) + " ticks", r);
            break;
        }
        Step s;
        s.level = true;
        s.duration = ticks;
        s.code = static_cast<int32_t>(w[4 * r + 1]);
        s.sync = w[4 * r + 2];
        // The low byte is the number of extra passes and the rest the target: 0x00000102 jumps
        // back to record 1 for 3 passes in all. Records and steps share their numbering, so the
        // target needs no resolving; CheckLoops refuses one that lies ahead.
        if (control & 0xFF) {
            s.jump = true;
            s.target = control >> 8;
            s.passes = (control & 0xFF) + 1;
        }
        program.steps.push_back(s);
    }
    PlayResult result = Run(program, options);
    result.repeat = repeat;
    // Set after Run, as its loop check can still find a fault.
    result.records = result.fault.empty() ? terminator : 0;
    return result;
}

}  // namespace vek::emulator::stimgen
