/*
 * Reduces an image to a bounded palette by median cut. Colours not in `keep` are counted, sorted
 * into a vector, and runs of that vector are split as boxes until the budget is reached. Each box
 * is then replaced by its count-weighted mean, nudged away from colours already taken. The palette
 * lists the `keep` colours first and then one entry per box, and pixels in `keep` are left
 * untouched. DistinctColours collects the RGB set an image uses.
 */
#include "quantize.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace art {

namespace {

struct Entry {
    std::uint32_t rgb;
    std::uint32_t count;
};

// Picks channel c of a packed colour: c = 0 reads bits 16 to 23 and c = 2 the low byte, the layout
// the write-back in ReduceColours relies on.
int Channel(std::uint32_t rgb, int c)
{
    return int((rgb >> (16 - 8 * c)) & 0xff);
}

// A box is a run [begin, end) of the entry vector; splitting reorders the
// run in place.
struct Box {
    size_t begin;
    size_t end;
};

struct BoxStats {
    int widestChannel = 0;
    int range = 0;
    double population = 0;
};

// The widest channel goes to the lowest index on a tie, because the comparison is strict.
// Population is the sum of the pixel counts.
BoxStats Measure(const std::vector<Entry>& entries, const Box& box)
{
    int lo[3] = {255, 255, 255};
    int hi[3] = {0, 0, 0};
    BoxStats st;
    for (size_t i = box.begin; i < box.end; ++i) {
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], Channel(entries[i].rgb, c));
            hi[c] = std::max(hi[c], Channel(entries[i].rgb, c));
        }
        st.population += entries[i].count;
    }
    for (int c = 0; c < 3; ++c) {
        if (hi[c] - lo[c] > st.range) {
            st.range = hi[c] - lo[c];
            st.widestChannel = c;
        }
    }
    return st;
}

// Every box handed here holds at least one entry, because splits leave both halves non-empty, so n
// is positive.
std::uint32_t Mean(const std::vector<Entry>& entries, const Box& box)
{
    double sum[3] = {0, 0, 0};
    double n = 0;
    for (size_t i = box.begin; i < box.end; ++i) {
        for (int c = 0; c < 3; ++c)
            sum[c] += double(Channel(entries[i].rgb, c)) * entries[i].count;
        n += entries[i].count;
    }
    unsigned char v[3];
    for (int c = 0; c < 3; ++c)
        v[c] = (unsigned char)std::lround(sum[c] / n);
    return PackRgb(v[0], v[1], v[2]);
}

// Moves a colour to the nearest value not yet taken, so that two boxes never
// end up with one colour (the background must keep all 128 entries).
std::uint32_t MakeUnique(std::uint32_t rgb, const std::set<std::uint32_t>& taken)
{
    if (!taken.count(rgb))
        return rgb;
    // Tries the smallest change first, in this order: the low byte up, then down, then the middle
    // byte, then the high byte. If every candidate is taken, rgb comes back unchanged.
    for (int step = 1; step < 256; ++step) {
        for (int c = 2; c >= 0; --c) {
            for (int sign : {1, -1}) {
                int v = Channel(rgb, c) + sign * step;
                if (v < 0 || v > 255)
                    continue;
                std::uint32_t shift = 16 - 8 * c;
                std::uint32_t cand = (rgb & ~(0xffu << shift)) | (std::uint32_t(v) << shift);
                if (!taken.count(cand))
                    return cand;
            }
        }
    }
    return rgb;
}

}  // namespace

std::set<std::uint32_t> DistinctColours(const wxImage& img)
{
    std::set<std::uint32_t> out;
    const unsigned char* p = img.GetData();
    const int n = img.GetWidth() * img.GetHeight();
    for (int i = 0; i < n; ++i, p += 3)
        out.insert(PackRgb(p[0], p[1], p[2]));
    return out;
}

wxImage ReduceColours(const wxImage& src, int maxColours, const std::set<std::uint32_t>& keep,
                      std::vector<std::uint32_t>* palette)
{
    // Alpha is cleared on the copy, so only RGB takes part and the result is opaque.
    wxImage out = src.Copy();
    if (out.HasAlpha())
        out.ClearAlpha();
    unsigned char* data = out.GetData();
    const int n = out.GetWidth() * out.GetHeight();

    std::unordered_map<std::uint32_t, std::uint32_t> counts;
    for (int i = 0; i < n; ++i) {
        std::uint32_t rgb = PackRgb(data[3 * i], data[3 * i + 1], data[3 * i + 2]);
        if (!keep.count(rgb))
            ++counts[rgb];
    }
    std::vector<Entry> entries;
    entries.reserve(counts.size());
    for (const auto& kv : counts)
        entries.push_back({kv.first, kv.second});
    // The hash map's order is not stable between runs; sorting keeps the
    // generator's output the same on every run.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.rgb < b.rgb; });

    palette->assign(keep.begin(), keep.end());
    // When the non-kept colours already fit, they go straight into the palette and no pixel
    // changes. For the background, `keep` is empty and the budget is 128.
    const int budget = maxColours - int(keep.size());
    if (int(entries.size()) <= budget) {
        for (const Entry& e : entries)
            palette->push_back(e.rgb);
        return out;
    }

    std::vector<Box> boxes{{0, entries.size()}};
    while (int(boxes.size()) < budget) {
        // Split the box that matters most: wide in colour and holding many
        // pixels (the square root keeps small anti-aliased edges in play).
        int best = -1;
        double bestScore = -1;
        for (size_t b = 0; b < boxes.size(); ++b) {
            // A single-colour box cannot be split. When none is left, the loop ends with fewer
            // boxes than the budget.
            if (boxes[b].end - boxes[b].begin < 2)
                continue;
            BoxStats st = Measure(entries, boxes[b]);
            double score = double(st.range) * std::sqrt(st.population);
            if (score > bestScore) {
                bestScore = score;
                best = int(b);
            }
        }
        if (best < 0)
            break;
        Box box = boxes[best];
        const int ch = Measure(entries, box).widestChannel;
        // Sorting the run along the widest channel makes the split a cut along that axis.
        std::sort(entries.begin() + box.begin, entries.begin() + box.end,
                  [ch](const Entry& a, const Entry& b) { return Channel(a.rgb, ch) < Channel(b.rgb, ch); });
        double total = 0;
        for (size_t i = box.begin; i < box.end; ++i)
            total += entries[i].count;
        double acc = 0;
        size_t mid = box.begin;
        // Advances while the running count stays within half the box's pixels. For counts 5, 1, 1,
        // 1 (total 8), 5 already exceeds 4, so mid stays at begin. The next step forces {5} | {1,
        // 1, 1}, and mid never reaches end.
        while (mid < box.end - 1 && acc + entries[mid].count <= total / 2) {
            acc += entries[mid].count;
            ++mid;
        }
        if (mid == box.begin)
            mid = box.begin + 1;
        boxes[best] = {box.begin, mid};
        boxes.push_back({mid, box.end});
    }

    // Seeding with `keep` stops any box mean from landing on a kept colour. It also keeps each of
    // the box entries in the palette distinct.
    std::set<std::uint32_t> taken(keep.begin(), keep.end());
    std::unordered_map<std::uint32_t, std::uint32_t> mapping;
    for (const Box& box : boxes) {
        std::uint32_t rep = MakeUnique(Mean(entries, box), taken);
        taken.insert(rep);
        palette->push_back(rep);
        for (size_t i = box.begin; i < box.end; ++i)
            mapping[entries[i].rgb] = rep;
    }
    // Pixels whose colour has no mapping are kept colours and stay as they are.
    for (int i = 0; i < n; ++i) {
        std::uint32_t rgb = PackRgb(data[3 * i], data[3 * i + 1], data[3 * i + 2]);
        auto it = mapping.find(rgb);
        if (it == mapping.end())
            continue;  // a keep colour
        data[3 * i] = (unsigned char)(it->second >> 16);
        data[3 * i + 1] = (unsigned char)(it->second >> 8);
        data[3 * i + 2] = (unsigned char)it->second;
    }
    return out;
}

}  // namespace art
