// Layout, reading and notification of the acquisition context.
#include "acquisition/DacqContext.h"

#include <climits>
#include <cstring>
#include <new>

#include "platform/Clock.h"

using vek::Status;

namespace {

// The entries and the slots share one allocation, with the slots behind the last entry. The
// assertion makes any number of entries end on an address that suits a slot.
constexpr size_t kPlanBytes = sizeof(DacqPlanEntry) + sizeof(DacqPlanSlot);  // per queue
static_assert(sizeof(DacqPlanEntry) % alignof(DacqPlanSlot) == 0);

// Resolves a handle to its block. Handles index ctx->blocks, whose array can hold spare slots, so
// a handle inside the range still gives null until AddBlock has taken its slot.
DacqBlock* BlockOf(DacqContext* ctx, int32_t handle)
{
    if (!ctx || handle < 0 || handle >= ctx->blockCount || !ctx->blocks[handle] || !ctx->blocks[handle]->inUse)
        return nullptr;
    return ctx->blocks[handle];
}

// Walks the block's list to the queue of that index. A null block passes through as null, so the
// result of BlockOf can be handed in unchecked.
DacqQueue* QueueOf(DacqBlock* block, int64_t queue)
{
    if (!block || queue < 0)
        return nullptr;
    DacqQueue* q = block->firstQueue;
    for (int64_t i = 0; q && i < queue; ++i)
        q = q->next;
    return q;
}

// Frees the queue with its runs, their counters, its ring and its segments. The caller unlinks it
// or drops the whole list, and must have read q->next before the call.
void FreeQueue(DacqQueue* q)
{
    for (DacqChannelRun* run = q->firstRun; run;) {
        DacqChannelRun* next = run->next;
        delete[] run->counters;
        delete run;
        run = next;
    }
    RingQueue_Destroy(q->ring);
    delete[] q->segments;
    delete q;
}

// The upper limit matters because NotifyBlock compares the threshold as a signed number; a larger
// value would turn negative there and make every block due.
bool ThresholdOk(uint32_t threshold)
{
    return threshold >= 1 && threshold <= static_cast<uint32_t>(INT32_MAX);
}

// Ring bytes of one queue; 0 when the size does not fit the ring's 31-bit
// amounts or is empty.
uint32_t RingBytes(const DacqBlock* block, uint32_t queueSize, const DacqQueue* q)
{
    // The product is formed in 64 bits so that an oversized request is seen instead of wrapping.
    // For example, 2-byte samples, 1000 rows and 8 channels give 16000 bytes.
    const uint64_t bytes = static_cast<uint64_t>(block->queueSampleSize) * queueSize * q->channelCount;
    if (bytes == 0 || bytes > static_cast<uint64_t>(INT32_MAX))
        return 0;
    return static_cast<uint32_t>(bytes);
}

// Tests a queue size against all queues of the block before anything is changed. Queues without
// channels are passed over, since they get no ring and their size of 0 would count as a failure.
Status CheckRingSizes(const DacqBlock* block, uint32_t queueSize)
{
    for (const DacqQueue* q = block->firstQueue; q; q = q->next)
        if (q->channelCount > 0 && RingBytes(block, queueSize, q) == 0)
            return vek::Status_ParameterOutOfRange;
    return vek::Status_Success;
}

void ZeroCounters(DacqQueue* q)
{
    for (DacqChannelRun* run = q->firstRun; run; run = run->next)
        std::memset(run->counters, 0, sizeof(uint32_t) * run->channelCount);
}

// Rebuilds the queue's segments (runs merged where their samples follow each
// other in the frame) with a newly appended run.
bool RebuildSegments(DacqQueue* q, uint32_t streamSize)
{
    // The number of runs is the most segments there can be, reached when no two of them merge.
    uint32_t runs = 0;
    for (DacqChannelRun* run = q->firstRun; run; run = run->next)
        ++runs;
    auto* segs = new (std::nothrow) DacqSegment[runs];
    // The old segments are still in place here, so a failure leaves the queue as it was.
    if (!segs)
        return false;
    uint32_t n = 0;
    // Column is the sample's place in the queue's row, counted over the runs in list order, while
    // frameOffset is a byte position in the incoming frame.
    uint32_t column = 0;
    uint32_t rowEnd = 0;
    for (DacqChannelRun* run = q->firstRun; run; run = run->next) {
        const uint32_t start = run->byteOffset + run->firstChannel * streamSize;
        const uint32_t end = start + run->channelCount * streamSize;
        // Only the latest segment is compared, which keeps the column order. With 2-byte samples,
        // a run of 4 channels at byte 0 ends at 8, so a run starting at 8 joins it; one starting
        // at 12 opens a new segment at column 4.
        if (n > 0 && segs[n - 1].frameOffset + segs[n - 1].count * streamSize == start)
            segs[n - 1].count += run->channelCount;
        else
            segs[n++] = DacqSegment{start, column, run->channelCount};
        column += run->channelCount;
        // Runs may stand in any order in the frame, so the end of the row is the largest end seen
        // and not that of the last run.
        if (end > rowEnd)
            rowEnd = end;
    }
    delete[] q->segments;
    q->segments = segs;
    q->segmentCount = n;
    q->rowEnd = rowEnd;
    return true;
}

// Total of the bytes taken out of the block's rings. NotifyBlock compares it before and after a
// callback; the absolute value has no use here.
uint64_t BytesReadOf(const DacqBlock* block)
{
    uint64_t sum = 0;
    for (const DacqQueue* q = block->firstQueue; q; q = q->next)
        if (q->ring)
            sum += q->ring->bytesRead.load(std::memory_order_relaxed);
    return sum;
}

uint64_t BytesReadOfAll(const DacqContext* ctx)
{
    uint64_t sum = 0;
    for (int32_t h = 0; h < ctx->blockCount; ++h)
        if (ctx->blocks[h] && ctx->blocks[h]->inUse)
            sum += BytesReadOf(ctx->blocks[h]);
    return sum;
}

// Calls the user callback when the block is due. Reports true only when the
// callback read something: a callback that leaves its frames in place ends
// the round instead of being called again without end.
bool NotifyBlock(DacqContext* ctx, int32_t handle, int32_t frames, uint32_t threshold, bool final)
{
    // The cast keeps its value because ThresholdOk has limited both the block thresholds and the
    // common one to INT32_MAX.
    const int32_t t = static_cast<int32_t>(threshold);
    // The final call lowers the limit to a single frame, so that a remainder below the threshold
    // still reaches the user. An empty block is not reported even then.
    const bool due = frames >= t || (final && frames >= 1);
    if (!due || !ctx->channelCallback)
        return false;
    // A negative handle stands for the common threshold over all blocks, so reads from any block
    // count as progress. Otherwise only reads from this block do.
    const uint64_t before = handle < 0 ? BytesReadOfAll(ctx) : BytesReadOf(ctx->blocks[handle]);
    ctx->channelCallback(ctx->user, handle, frames, t);
    const uint64_t after = handle < 0 ? BytesReadOfAll(ctx) : BytesReadOf(ctx->blocks[handle]);
    return after != before;
}

// The conversion of a single-channel queue; formats that give the same bytes
// share one (S = Q copies whether signed or not).
uint32_t SingleKind(const RingSampleFormat& f)
{
    // The sign matters only when samples are widened. Signed 2 to 4 bytes gives 241 and unsigned
    // gives 240, while 2 to 2 gives 220 for both. No result is 0, which BuildPlan keeps for queues
    // that are not single-channel.
    const bool sign = f.isSigned && f.streamSize != f.queueSize;
    return f.streamSize * 100 + f.queueSize * 10 + (sign ? 1 : 0);
}

// Marks the groups of single-channel 16-bit queues that the data path walks
// frame by frame (see DacqPlanEntry::group).
void MarkGroups(DacqPlanEntry* plan, uint32_t n)
{
    for (uint32_t i = 0; i < n;) {
        const DacqPlanEntry& g = plan[i];
        uint32_t j = i + 1;
        // A member must have the same conversion and ring size as the first, and stand exactly one
        // 2-byte sample after the one before it. The block is not compared, so a group may reach
        // across blocks.
        if (g.kind != 0 && g.format.streamSize == 2 && g.frameOffset % 2 == 0)
            while (j < n && plan[j].kind == g.kind && plan[j].ring->size == g.ring->size &&
                   plan[j].frameOffset == g.frameOffset + 2 * (j - i))
                ++j;
        // Only the first entry carries the group's length. Offsets 0, 2, 4 and 6 with equal kinds
        // and ring sizes give 4 on the first entry and leave the other three at the 0 that
        // BuildPlan wrote; a lone entry gets 0 too.
        plan[i].group = j - i > 1 ? j - i : 0;
        i = j;
    }
}

// Lists the queues with a ring for the data path (see DacqPlanEntry).
void BuildPlan(DacqContext* ctx)
{
    // Cleared first, so that the early return below leaves a plan marked unusable and not a
    // partial list marked valid.
    ctx->planValid = false;
    ctx->planCount = 0;
    const auto F = static_cast<uint32_t>(ctx->frameBytes);
    uint32_t n = 0;
    for (int32_t h = 0; h < ctx->blockCount; ++h) {
        const DacqBlock* block = BlockOf(ctx, h);
        if (!block)
            continue;
        for (DacqQueue* q = block->firstQueue; q; q = q->next) {
            if (!q->ring || q->channelCount == 0)
                continue;
            // There is no room for another entry. ClearBuffers sizes the plan for all queues, so
            // this happens when that allocation failed.
            if (n == ctx->planCapacity)
                return;
            const uint32_t rowBytes = block->queueSampleSize * q->channelCount;
            const RingSampleFormat f{block->streamSampleSize, block->queueSampleSize, block->signedFlag != 0, rowBytes, F};
            // One channel always means one run and one segment, whose offset then describes the
            // whole row. Wider queues get kind 0 and are described by their segments.
            const bool single = q->channelCount == 1 && q->segmentCount == 1;
            ctx->plan[n++] = DacqPlanEntry{q->ring, q, f, rowBytes, single ? q->segments[0].frameOffset : 0, h,
                                           single ? SingleKind(f) : 0, 0, 0, 0, 0, 0};
            // The slot repeats the ring and its buffer address, so the plan must be rebuilt
            // whenever a ring is replaced. The functions that replace rings clear planValid for
            // this reason.
            ctx->planSlots[n - 1] = DacqPlanSlot{q->ring, q->ring->buffer};
        }
    }
    MarkGroups(ctx->plan, n);
    ctx->planCount = n;
    ctx->planValid = true;
    ctx->planRowsFree = 0;  // the first packet makes a full pass
    ctx->planRowsUsed = 0;
}

// Turns the INT32_MAX that the counting functions give when no queue could be counted into 0, so
// that an empty layout does not look due.
int32_t Visible(int32_t frames)
{
    return frames == INT32_MAX ? 0 : frames;
}

}  // namespace

DacqContext* VekUsb_dacq_Create()
{
    return new (std::nothrow) DacqContext;
}

// The plan was allocated as bytes and is released as bytes. The slots lie in the same allocation
// and need no delete of their own.
void VekUsb_dacq_Destroy(DacqContext* ctx)
{
    if (!ctx)
        return;
    VekUsb_dacq_FreeBlocks(ctx);
    delete[] ctx->carryBuffer;
    delete[] reinterpret_cast<unsigned char*>(ctx->plan);
    delete ctx;
}

// Replaces all three callbacks and the user pointer given to them. A null callback switches off
// that kind of notification.
void VekUsb_dacq_SetCallbacks(DacqContext* ctx, void* user, DacqUserChannelCallback channel, DacqUserRawCallback raw,
                              DacqUserErrorCallback error)
{
    ctx->user = user;
    ctx->channelCallback = channel;
    ctx->rawCallback = raw;
    ctx->errorCallback = error;
}

// A queue can exist without channels, because AddChannel makes the queues before the one it was
// asked for, so the channel counts are tested and not the queues.
bool VekUsb_dacq_HasChannels(const DacqContext* ctx)
{
    for (int32_t h = 0; h < ctx->blockCount; ++h) {
        const DacqBlock* block = ctx->blocks[h];
        if (!block || !block->inUse)
            continue;
        for (const DacqQueue* q = block->firstQueue; q; q = q->next)
            if (q->channelCount > 0)
                return true;
    }
    return false;
}

// The counter is atomic and can be read while another thread raises it; the relaxed order says
// nothing about other data of the context.
uint64_t VekUsb_dacq_GetLostFrames(const DacqContext* ctx)
{
    return ctx->lostFrames.load(std::memory_order_relaxed);
}

// Frees all slots, used or spare, and with them every handle given out. The plan is invalidated
// first because its entries point to the queues and rings freed here.
void VekUsb_dacq_FreeBlocks(DacqContext* ctx)
{
    ctx->planValid = false;
    for (int32_t h = 0; h < ctx->blockCount; ++h) {
        DacqBlock* block = ctx->blocks[h];
        if (!block)
            continue;
        for (DacqQueue* q = block->firstQueue; q;) {
            DacqQueue* next = q->next;
            FreeQueue(q);
            q = next;
        }
        delete block;
    }
    delete[] ctx->blocks;
    ctx->blocks = nullptr;
    ctx->blockCount = 0;
}

// Starts a new layout. The old blocks are gone even when the frame size is then refused. The upper
// limit keeps the doubled word count inside an int32_t.
Status VekUsb_dacq_Init(DacqContext* ctx, int32_t wordsPerFrame)
{
    VekUsb_dacq_FreeBlocks(ctx);
    if (wordsPerFrame < 1 || wordsPerFrame > INT32_MAX / 2)
        return vek::Status_ParameterOutOfRange;
    ctx->frameBytes = wordsPerFrame * 2;
    // This is 2^64 divided by the frame size, rounded up, a factor that can stand in for a
    // division by it. A frame has at least 2 bytes, which gives 2^63, so the addition cannot wrap
    // to 0.
    ctx->frameDivisor = UINT64_MAX / static_cast<uint64_t>(ctx->frameBytes) + 1;
    ctx->framePosition = 0;
    return vek::Status_Success;
}

// Takes a free slot for a block and stores its format. It makes no queues or rings: AddChannel
// adds the queues, and UpdateQueueSize or ClearBuffers the rings.
Status VekUsb_dacq_AddBlock(DacqContext* ctx, int32_t* handle, uint32_t queueSize, uint32_t threshold,
                            uint32_t sampleSize, uint32_t queueSampleSize)
{
    if (ctx->frameBytes < 1)
        return vek::Status_InvalidParameter;  // no frame size yet (Init)
    // The low byte is the sample's size in the stream, and bit 8 is the only other bit let
    // through. 0x103 with a queue sample size of 4 passes as 3-byte samples widened to 4.
    const uint32_t s = sampleSize & 0xFF;
    const bool combinationOk = (queueSampleSize == 2 && s == 2) ||
                               (queueSampleSize == 4 && (s == 2 || s == 3 || s == 4));
    if (!combinationOk || (sampleSize & ~0x1FFu) != 0)
        return vek::Status_InvalidParameter;
    if (!ThresholdOk(threshold))
        return vek::Status_ParameterOutOfRange;
    // Written only after the parameter checks, so a refused parameter leaves the caller's value
    // alone while a failed allocation leaves -1.
    if (handle)
        *handle = -1;
    ctx->planValid = false;

    int32_t h = 0;
    while (h < ctx->blockCount && ctx->blocks[h] && ctx->blocks[h]->inUse)
        ++h;
    // Slots grow in pairs: the first call makes handles 0 and 1 and takes 0, the second takes 1,
    // and the third grows the array to 4.
    if (h == ctx->blockCount) {
        if (ctx->blockCount > INT32_MAX - 2)
            return vek::Status_NoMemory;
        const int32_t grown = ctx->blockCount + 2;
        auto* blocks = new (std::nothrow) DacqBlock*[grown];
        DacqBlock* a = new (std::nothrow) DacqBlock;
        DacqBlock* b = new (std::nothrow) DacqBlock;
        // All three allocations are tested together before the old array is touched, so a failure
        // keeps the existing blocks and handles.
        if (!blocks || !a || !b) {
            delete[] blocks;
            delete a;
            delete b;
            return vek::Status_NoMemory;
        }
        for (int32_t i = 0; i < ctx->blockCount; ++i)
            blocks[i] = ctx->blocks[i];
        blocks[ctx->blockCount] = a;
        blocks[ctx->blockCount + 1] = b;
        delete[] ctx->blocks;
        ctx->blocks = blocks;
        ctx->blockCount = grown;
    }
    DacqBlock* block = ctx->blocks[h];
    *block = DacqBlock{};
    block->inUse = 1;
    block->threshold = threshold;
    // The queue size is stored without a check, as the ring's bytes also depend on channels not
    // yet added. UpdateQueueSize checks it once they are known.
    block->queueSize = queueSize;
    block->streamSampleSize = s;
    block->queueSampleSize = queueSampleSize;
    block->signedFlag = sampleSize & kDacqSignedFlag;
    if (handle)
        *handle = h;
    return vek::Status_Success;
}

// Appends a run of channels to a queue, making the queue if needed. Asking for queue 2 of an empty
// block makes queues 0, 1 and 2, and the first two stay without channels until runs are added to
// them.
Status VekUsb_dacq_AddChannel(DacqContext* ctx, int32_t handle, uint32_t queue, uint32_t byteOffset,
                              uint32_t firstChannel, uint32_t channels)
{
    DacqBlock* block = BlockOf(ctx, handle);
    if (!block)
        return vek::Status_InvalidParameter;
    ctx->planValid = false;
    // Every channel of the run must stand inside the frame. Queues may share
    // channels, so their number is bounded by what a block can list, not by
    // the frame's samples.
    const uint64_t end = byteOffset + (static_cast<uint64_t>(firstChannel) + channels) * block->streamSampleSize;
    if (channels < 1 || end > static_cast<uint64_t>(ctx->frameBytes) || queue >= kMaxQueuesPerBlock)
        return vek::Status_ParameterOutOfRange;

    // The queues missing on the way are made; a failure takes back those
    // this call made.
    DacqQueue** link = &block->firstQueue;
    DacqQueue** firstMade = nullptr;
    for (uint32_t i = 0;; ++i) {
        if (!*link) {
            auto* q = new (std::nothrow) DacqQueue;
            if (!q) {
                // firstMade is the link on which the first new queue hangs. What follows it was
                // made by this call too, so the list is cut back from there.
                while (firstMade && *firstMade) {
                    DacqQueue* made = *firstMade;
                    *firstMade = made->next;
                    delete made;
                    --block->queueCount;
                }
                return vek::Status_NoMemory;
            }
            q->block = block;
            *link = q;
            ++block->queueCount;
            if (!firstMade)
                firstMade = link;
        }
        if (i == queue)
            break;
        link = &(*link)->next;
    }
    DacqQueue* q = *link;

    auto* run = new (std::nothrow) DacqChannelRun;
    // The parentheses zero the counters, one for each channel of the run.
    auto* counters = new (std::nothrow) uint32_t[channels]();
    if (!run || !counters) {
        delete run;
        delete[] counters;
        return vek::Status_NoMemory;
    }
    run->byteOffset = byteOffset;
    run->firstChannel = firstChannel;
    run->channelCount = channels;
    run->counters = counters;
    // The run goes to the end of the list, because list order decides the column order of the
    // samples in a row.
    DacqChannelRun** tail = &q->firstRun;
    while (*tail)
        tail = &(*tail)->next;
    *tail = run;
    // The run is already linked, since the segments are built from the list. On failure it is
    // unlinked again and the old segments stay.
    if (!RebuildSegments(q, block->streamSampleSize)) {
        *tail = nullptr;
        delete[] counters;
        delete run;
        return vek::Status_NoMemory;
    }
    // Raised only after the last step that can fail, so the count agrees with the linked runs.
    q->channelCount += channels;
    // A ring made for the old row width no longer fits: it is made anew by
    // UpdateQueueSize or ClearBuffers.
    RingQueue_Destroy(q->ring);
    q->ring = nullptr;
    return vek::Status_Success;
}

// Reports one run of a queue and the queue's total channel count. Outputs passed as null are
// skipped, and nothing is written unless the block, queue and run all exist.
Status VekUsb_dacq_GetChannel(DacqContext* ctx, int32_t handle, uint32_t queue, uint32_t run, uint32_t* totalChannels,
                              uint32_t* byteOffset, uint32_t* firstChannel, uint32_t* channels)
{
    DacqQueue* q = QueueOf(BlockOf(ctx, handle), queue);
    if (!q)
        return vek::Status_InvalidParameter;
    DacqChannelRun* r = q->firstRun;
    for (uint32_t i = 0; r && i < run; ++i)
        r = r->next;
    if (!r)
        return vek::Status_InvalidParameter;
    if (totalChannels)
        *totalChannels = q->channelCount;
    if (byteOffset)
        *byteOffset = r->byteOffset;
    if (firstChannel)
        *firstChannel = r->firstChannel;
    if (channels)
        *channels = r->channelCount;
    return vek::Status_Success;
}

// Counts the queues without channels too, so the result is one more than the highest queue index.
// A bad handle gives 0, like a block without queues.
uint32_t VekUsb_dacq_GetNumberOfQueues(DacqContext* ctx, int32_t handle)
{
    DacqBlock* block = BlockOf(ctx, handle);
    return block ? block->queueCount : 0;
}

// Makes new empty rings for all queues of the block from its stored queue size. On success, frames
// not yet read are lost and the channel counters start again at 0.
Status VekUsb_dacq_UpdateQueueSize(DacqContext* ctx, int32_t handle)
{
    DacqBlock* block = BlockOf(ctx, handle);
    if (!block)
        return vek::Status_InvalidParameter;
    const Status sizes = CheckRingSizes(block, block->queueSize);
    if (sizes != vek::Status_Success)
        return sizes;
    ctx->planValid = false;
    // Make every new ring first, so that a failure leaves the old ones.
    RingQueue* fresh[64];
    // Up to 64 queues fit the array on the stack; a larger block needs one from the heap, which is
    // freed at the end.
    RingQueue** rings = block->queueCount <= 64 ? fresh : new (std::nothrow) RingQueue*[block->queueCount];
    if (!rings)
        return vek::Status_NoMemory;
    uint32_t made = 0;
    bool failed = false;
    for (DacqQueue* q = block->firstQueue; q; q = q->next, ++made) {
        // A queue without channels gets a null entry, so that index i below still belongs to the
        // i-th queue of the list.
        rings[made] = q->channelCount > 0 ? RingQueue_Create(RingBytes(block, block->queueSize, q)) : nullptr;
        if (q->channelCount > 0 && !rings[made]) {
            failed = true;
            ++made;
            break;
        }
    }
    if (failed) {
        for (uint32_t i = 0; i < made; ++i)
            RingQueue_Destroy(rings[i]);
    } else {
        uint32_t i = 0;
        for (DacqQueue* q = block->firstQueue; q; q = q->next, ++i) {
            RingQueue_Destroy(q->ring);
            q->ring = rings[i];
            ZeroCounters(q);
        }
    }
    if (rings != fresh)
        delete[] rings;
    return failed ? vek::Status_NoMemory : vek::Status_Success;
}

// Both values are checked before either is stored, so a refused call leaves the block's settings
// and rings unchanged.
Status VekUsb_dacq_SetQueueSize(DacqContext* ctx, int32_t handle, uint32_t queueSize, uint32_t threshold)
{
    DacqBlock* block = BlockOf(ctx, handle);
    if (!block)
        return vek::Status_InvalidParameter;
    if (!ThresholdOk(threshold))
        return vek::Status_ParameterOutOfRange;
    const Status sizes = CheckRingSizes(block, queueSize);
    if (sizes != vek::Status_Success)
        return sizes;
    block->queueSize = queueSize;
    block->threshold = threshold;
    return VekUsb_dacq_UpdateQueueSize(ctx, handle);
}

// Goes on to the remaining blocks after a failure and returns the first error. Without any block
// it succeeds.
Status VekUsb_dacq_SetQueueSizeAll(DacqContext* ctx, uint32_t queueSize, uint32_t threshold)
{
    Status first = vek::Status_Success;
    for (int32_t h = 0; h < ctx->blockCount; ++h) {
        if (!BlockOf(ctx, h))
            continue;
        const Status s = VekUsb_dacq_SetQueueSize(ctx, h, queueSize, threshold);
        if (first == vek::Status_Success)
            first = s;
    }
    return first;
}

// A threshold of 0 switches the common mode off, and NotifyCallback then goes by each block's own
// threshold.
Status VekUsb_dacq_SetCommonThreshold(DacqContext* ctx, uint32_t threshold)
{
    if (threshold != 0 && !ThresholdOk(threshold))
        return vek::Status_ParameterOutOfRange;
    ctx->commonThreshold = threshold;
    return vek::Status_Success;
}

// Only stores the values. The trailer's position in the frame is worked out by ClearBuffers, so a
// change takes effect there.
Status VekUsb_dacq_SetCheckChecksum(DacqContext* ctx, uint32_t trailerWords, uint32_t trailerOffset)
{
    ctx->trailerWords = trailerWords;
    ctx->trailerOffset = trailerOffset;
    return vek::Status_Success;
}

uint32_t VekUsb_dacq_GetCheckChecksum(DacqContext* ctx)
{
    return ctx->trailerWords;
}

// Gives the rows that can be read from all chosen queues, which is the lowest count among them. A
// negative queue chooses all. INT32_MAX means nothing was counted: a bad handle, or no chosen
// queue with a ring.
int32_t VekUsb_dacq_AvailFramesOfBlock(DacqContext* ctx, int32_t handle, int32_t queue)
{
    DacqBlock* block = BlockOf(ctx, handle);
    int32_t frames = INT32_MAX;
    if (!block)
        return frames;
    int32_t index = 0;
    for (DacqQueue* q = block->firstQueue; q; q = q->next, ++index) {
        if ((queue >= 0 && index != queue) || !q->ring || q->channelCount == 0)
            continue;
        // Only whole rows count. With 8 channels of 2 bytes a row has 16 bytes, so 100 bytes in
        // the ring are 6 rows.
        const uint32_t rows = RingQueue_GetUsed(q->ring) / (block->queueSampleSize * q->channelCount);
        if (static_cast<int32_t>(rows) < frames)
            frames = static_cast<int32_t>(rows);
    }
    return frames;
}

int32_t VekUsb_dacq_AvailFrames(DacqContext* ctx, int32_t handle, int32_t queue)
{
    // A negative handle asks for the minimum over all blocks and ignores the queue argument.
    // Blocks without rings give INT32_MAX and so do not lower the result.
    if (handle < 0) {
        int32_t frames = INT32_MAX;
        for (int32_t h = 0; h < ctx->blockCount; ++h) {
            if (!BlockOf(ctx, h))
                continue;
            const int32_t f = VekUsb_dacq_AvailFramesOfBlock(ctx, h, -1);
            if (f < frames)
                frames = f;
        }
        return frames;
    }
    if (handle >= ctx->blockCount)
        return 0;
    return VekUsb_dacq_AvailFramesOfBlock(ctx, handle, queue);
}

// Takes up to the given number of rows out of one queue. The buffer must have room for the rows
// asked for. An empty ring is a success with 0 frames read.
Status VekUsb_dacq_ReadFrames(DacqContext* ctx, int32_t handle, int32_t queue, uint8_t* buffer, uint32_t sampleBytes,
                              uint32_t frames, uint32_t* framesRead)
{
    DacqBlock* block = BlockOf(ctx, handle);
    DacqQueue* q = QueueOf(block, queue);
    if (!q || !q->ring || q->channelCount == 0)
        return vek::Status_InvalidParameter;
    const uint32_t rowBytes = block->queueSampleSize * q->channelCount;
    const uint32_t available = RingQueue_GetUsed(q->ring) / rowBytes;
    // sampleBytes must repeat the block's queue sample size, so a caller expecting another sample
    // width is refused before data leaves the ring.
    if (sampleBytes != block->queueSampleSize)
        return vek::Status_InvalidParameter;
    const uint32_t n = available < frames ? available : frames;
    // n is limited by the rows in the ring, so the byte count does not exceed what the ring holds
    // and fits the signed argument.
    RingQueue_Read(q->ring, buffer, static_cast<int32_t>(n * rowBytes));
    if (framesRead)
        *framesRead = n;
    return vek::Status_Success;
}

// Brings the context to the start of a stream: rings present and empty, counters at 0, plan
// rebuilt and frame position reset. It carries on after a failure and returns the first one.
Status VekUsb_dacq_ClearBuffers(DacqContext* ctx)
{
    // With a loop set, the wait comes before any counter, ring or plan is touched.
    if (ctx->loop)
        vek::platform::SleepMs(ctx->drainTime);
    Status status = vek::Status_Success;
    for (int32_t h = 0; h < ctx->blockCount; ++h) {
        DacqBlock* block = BlockOf(ctx, h);
        if (!block)
            continue;
        for (DacqQueue* q = block->firstQueue; q; q = q->next) {
            ZeroCounters(q);
            // AddChannel drops the ring of a queue it widens. One call makes the rings of the
            // whole block, so the later queues of the block find theirs already there.
            if (!q->ring && q->channelCount > 0) {
                const Status s = VekUsb_dacq_UpdateQueueSize(ctx, h);
                if (s != vek::Status_Success && status == vek::Status_Success)
                    status = s;
            }
            if (q->ring)
                RingQueue_Reset(q->ring);
        }
    }
    // Queues without channels are counted although BuildPlan skips them, so the sum is an upper
    // limit for the entries it can write.
    uint32_t queues = 0;
    for (int32_t h = 0; h < ctx->blockCount; ++h)
        if (DacqBlock* block = BlockOf(ctx, h))
            queues += block->queueCount;
    // The plan only grows; a smaller layout keeps the larger allocation.
    if (queues > ctx->planCapacity) {
        // One allocation: the entries, then the slots.
        delete[] reinterpret_cast<unsigned char*>(ctx->plan);
        auto* bytes = new (std::nothrow) unsigned char[static_cast<size_t>(queues) * kPlanBytes];
        ctx->plan = reinterpret_cast<DacqPlanEntry*>(bytes);
        ctx->planSlots =
            bytes ? reinterpret_cast<DacqPlanSlot*>(bytes + static_cast<size_t>(queues) * sizeof(DacqPlanEntry)) : nullptr;
        ctx->planCapacity = bytes ? queues : 0;  // without it the data path walks the links
    }
    // This must follow the making of the rings, because the plan takes over their addresses.
    BuildPlan(ctx);
    ctx->overflowTick = 0;
    ctx->framePosition = 0;
    const uint32_t words = static_cast<uint32_t>(ctx->frameBytes) / 2;
    const uint64_t trailer = static_cast<uint64_t>(ctx->trailerOffset) + ctx->trailerWords;
    // The trailer is placed back from the frame's end. With 20 words, an offset of 2 and 4 trailer
    // words it starts at word 14; a trailer longer than the frame gives 0.
    ctx->trailerPosition = trailer <= words ? static_cast<uint32_t>(words - trailer) : 0;
    ctx->expectedCounter = 0xFFFFFFFF;
    ctx->lostBytes = 0;

    delete[] ctx->carryBuffer;
    ctx->carryBuffer = nullptr;
    ctx->carryCapacity = 0;
    ctx->carryBytes = 0;
    // The carry buffer holds one frame. Its capacity stays 0 when there is no frame size yet or no
    // memory.
    if (ctx->frameBytes > 0) {
        const auto frame = static_cast<uint32_t>(ctx->frameBytes);
        ctx->carryBuffer = new (std::nothrow) uint8_t[frame];
        if (ctx->carryBuffer)
            ctx->carryCapacity = frame;
        if (!ctx->carryBuffer && status == vek::Status_Success)
            status = vek::Status_NoMemory;
    }
    return status;
}

// Repeats rounds until no callback reads anything. With threshold 100 and 250 frames, a callback
// reading 100 at a time is called at 250 and 150 and not at 50, unless final is set.
void VekUsb_dacq_NotifyCallback(void* context, bool final)
{
    auto* ctx = static_cast<DacqContext*>(context);
    bool fired;
    do {
        fired = false;
        if (ctx->commonThreshold != 0) {
            // This is the fill of the emptiest queue of all blocks, so each queue with a ring has
            // at least that many frames when the callback runs.
            const int32_t frames = Visible(VekUsb_dacq_AvailFrames(ctx, -1, -1));
            fired = NotifyBlock(ctx, -1, frames, ctx->commonThreshold, final);
        } else {
            if (!ctx->blocks)
                break;
            for (int32_t h = 0; h < ctx->blockCount; ++h) {
                DacqBlock* block = BlockOf(ctx, h);
                if (!block)
                    continue;
                // Counted anew in each round, since the callbacks before it may have read from
                // this block.
                const int32_t frames = Visible(VekUsb_dacq_AvailFramesOfBlock(ctx, h, -1));
                if (NotifyBlock(ctx, h, frames, block->threshold, final))
                    fired = true;
            }
        }
    } while (fired);
}

// Hands the raw bytes to the user's callback without touching the queues. Empty pieces are not
// passed on, and the result is always 0.
uint32_t VekUsb_dacq_RawCallback(void* context, const uint8_t* data, uint32_t length)
{
    auto* ctx = static_cast<DacqContext*>(context);
    if (length != 0 && ctx->rawCallback)
        ctx->rawCallback(ctx->user, data, length);
    return 0;
}

// Passes text and code on unchanged; without an error callback the report is dropped.
void VekUsb_dacq_ErrorCallback(void* context, const char* text, uint32_t code)
{
    auto* ctx = static_cast<DacqContext*>(context);
    if (ctx->errorCallback)
        ctx->errorCallback(ctx->user, text, code);
}
