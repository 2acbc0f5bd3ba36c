/*
 * Turns mono float samples into an Ogg Vorbis byte string and back, entirely in memory. Encoding
 * feeds libvorbis in blocks, packs the resulting packets into Ogg pages and appends each page to a
 * string. Decoding gives libvorbisfile a set of stdio-like callbacks over the caller's string,
 * checks each chained stream's header against the limits, then averages channels and groups of
 * frames into one signal. The callbacks share a single read position, kept in a struct on decode's
 * stack.
 */
#include "OggVorbisCodec.h"

#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace qsv
{

    namespace
    {
        // The page points into memory owned by the ogg stream, good only until the next call on
        // that stream, so its bytes are copied at once.
        void appendPage (std::string& out, const ogg_page& page)
        {
            out.append ((const char*) page.header, (size_t) page.header_len);
            out.append ((const char*) page.body, (size_t) page.body_len);
        }

        // Borrows the caller's string, which must outlive the open file. Reads stop at the end and
        // seeks outside are refused, so position never exceeds the size; the subtraction in
        // readCallback relies on that.
        struct MemoryReader
        {
            const std::string* bytes;
            size_t position = 0;
        };

        size_t readCallback (void* ptr, size_t size, size_t count, void* source)
        {
            auto* r = static_cast<MemoryReader*> (source);
            const size_t wanted = size * count;
            const size_t available = r->bytes->size() - r->position;
            const size_t n = std::min (wanted, available);
            std::memcpy (ptr, r->bytes->data() + r->position, n);
            r->position += n;
            // The test for 0 avoids dividing by it. A result of 0 items is how vorbisfile learns
            // that the data has ended.
            return size == 0 ? 0 : n / size;
        }

        int seekCallback (void* source, ogg_int64_t offset, int whence)
        {
            auto* r = static_cast<MemoryReader*> (source);
            long long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (long long) r->position
                                                                         : (long long) r->bytes->size();
            const long long target = base + offset;
            // The end itself is a legal target, because vorbisfile seeks there to learn the
            // length. With 100 bytes, SEEK_END with offset 0 moves to 100, while offset 1 fails
            // and leaves the position alone.
            if (target < 0 || target > (long long) r->bytes->size())
                return -1;
            r->position = (size_t) target;
            return 0;
        }

        long tellCallback (void* source)
        {
            return (long) static_cast<MemoryReader*> (source)->position;
        }
    } // namespace

    std::string OggVorbisCodec::encode (const MonoAudio& audio, float quality, int channels)
    {
        vorbis_info info;
        vorbis_info_init (&info);
        if (vorbis_encode_init_vbr (&info, channels, (long) audio.sampleRate, quality) != 0)
        {
            vorbis_info_clear (&info);
            return {};
        }

        vorbis_comment comment;
        vorbis_comment_init (&comment);
        vorbis_comment_add_tag (&comment, "ENCODER", "quillora-service");

        vorbis_dsp_state dsp;
        vorbis_block block;
        vorbis_analysis_init (&dsp, &info);
        vorbis_block_init (&dsp, &block);

        ogg_stream_state stream;
        ogg_stream_init (&stream, 0x51554c4c); // fixed serial: output is deterministic

        std::string out;
        ogg_packet header, headerComment, headerCode;
        vorbis_analysis_headerout (&dsp, &comment, &header, &headerComment, &headerCode);
        ogg_stream_packetin (&stream, &header);
        ogg_stream_packetin (&stream, &headerComment);
        ogg_stream_packetin (&stream, &headerCode);
        ogg_page page;
        // Flushing forces out pages that are not yet full, so the audio starts on a fresh page
        // after the three headers, as the Vorbis mapping for Ogg demands.
        while (ogg_stream_flush (&stream, &page) != 0)
            appendPage (out, page);

        const size_t blockSize = 4096;
        size_t position = 0;
        bool finished = false;
        while (! finished)
        {
            const size_t n = std::min (blockSize, audio.samples.size() - position);
            // Zero samples left means the input is used up, and writing 0 tells libvorbis to end
            // the stream. 10000 samples go in as 4096, 4096 and 1808, then a fourth round ends it.
            if (n == 0)
            {
                vorbis_analysis_wrote (&dsp, 0);
            }
            else
            {
                float** buffer = vorbis_analysis_buffer (&dsp, (int) n);
                for (int c = 0; c < channels; ++c)
                    std::memcpy (buffer[c], audio.samples.data() + position, n * sizeof (float));
                vorbis_analysis_wrote (&dsp, (int) n);
                position += n;
            }

            while (vorbis_analysis_blockout (&dsp, &block) == 1)
            {
                vorbis_analysis (&block, nullptr);
                vorbis_bitrate_addblock (&block);
                ogg_packet packet;
                while (vorbis_bitrate_flushpacket (&dsp, &packet) != 0)
                {
                    ogg_stream_packetin (&stream, &packet);
                    // A page comes out only when enough has gathered or the last packet is in;
                    // until then packets wait in the stream for a later round.
                    while (ogg_stream_pageout (&stream, &page) != 0)
                    {
                        appendPage (out, page);
                        if (ogg_page_eos (&page) != 0)
                            finished = true;
                    }
                }
            }
            // The end marker was written this round and the loop above has drained every block, so
            // stop even if no page carried the end flag.
            if (n == 0)
                finished = true;
        }
        while (ogg_stream_flush (&stream, &page) != 0)
            appendPage (out, page);

        // Cleared in reverse order of setup: the block refers to the dsp state, which refers to
        // info, so info goes last.
        ogg_stream_clear (&stream);
        vorbis_block_clear (&block);
        vorbis_dsp_clear (&dsp);
        vorbis_comment_clear (&comment);
        vorbis_info_clear (&info);
        return out;
    }

    std::optional<MonoAudio> OggVorbisCodec::decode (const std::string& bytes, const Limits& limits, std::string* refusal)
    {
        MemoryReader reader { &bytes, 0 };
        // There is no close callback because the string stays the caller's.
        ov_callbacks callbacks { readCallback, seekCallback, nullptr, tellCallback };
        OggVorbis_File file;
        if (ov_open_callbacks (&reader, &file, nullptr, 0, callbacks) != 0)
            return std::nullopt;

        // Every logical stream's header is known once the file is open: a chained file
        // cannot switch to eight channels half way.
        const long streams = std::max (1L, ov_streams (&file));
        // Stream 0 passes the null and range checks first, so later rounds can compare their rate
        // with it. One rate is needed throughout because a single reduction factor serves the
        // whole file.
        for (long i = 0; i < streams; ++i)
        {
            const vorbis_info* info = ov_info (&file, (int) i);
            std::string why;
            if (info == nullptr)
                why = "The upload has no Vorbis header";
            else if (info->channels < 1 || info->channels > limits.maxChannels)
                why = "The upload has " + std::to_string (info->channels) + " channels; captures are mono or stereo";
            else if (info->rate < limits.minRate || info->rate > limits.maxRate)
                why = "The upload's sample rate is " + std::to_string (info->rate) + " Hz; captures are recorded at "
                    + std::to_string (limits.minRate) + " to " + std::to_string (limits.maxRate) + " Hz";
            else if (i > 0 && info->rate != ov_info (&file, 0)->rate)
                why = "The upload changes its sample rate";
            if (! why.empty())
            {
                ov_clear (&file);
                if (refusal != nullptr)
                    *refusal = why;
                return std::nullopt;
            }
        }

        const long rate = ov_info (&file, 0)->rate;
        // 88.2 and 96 kHz are halved, 176.4 and 192 kHz quartered: averaging whole groups
        // needs no filter design, and the analysis filters again before its own rate.
        const int factor = std::max (1, (int) std::ceil ((double) rate / limits.maxKeptRate - 1e-9));
        MonoAudio audio;
        // With the default limits, 44100 / 48000 rounds up to factor 1, and 88200 / 48000 = 1.84
        // gives 2, so 44100 Hz is kept. The tiny subtraction stops rounding noise from lifting an
        // exact quotient such as 2 to 3.
        audio.sampleRate = (double) rate / factor;
        const size_t limit = (size_t) (limits.maxSeconds * audio.sampleRate);
        const ogg_int64_t total = ov_pcm_total (&file, -1);
        // The announced length only sizes the allocation and is capped by the limit, so a false
        // one cannot reserve more than maxSeconds of audio.
        audio.samples.reserve (total > 0 ? std::min (limit, (size_t) (total / factor) + 1) : limit);

        // Both outlive a single read, since a group of frames may straddle two of them. Frames
        // left over at the end, fewer than factor, are dropped.
        float sum = 0.0f;
        int summed = 0;
        bool damaged = false;
        while (audio.samples.size() < limit)
        {
            float** pcm = nullptr;
            int section = 0;
            const long n = ov_read_float (&file, &pcm, 4096, &section);
            if (n == 0)
                break;
            if (n < 0)
            {
                // A hole is a gap in the data that the decoder can continue after; other errors
                // discard the whole result, including samples already decoded.
                if (n == OV_HOLE)
                    continue;
                damaged = true;
                break;
            }
            // Asked again after each read, because chained streams may differ in channel count.
            const int channels = ov_info (&file, section)->channels;
            for (long i = 0; i < n; ++i)
            {
                for (int c = 0; c < channels; ++c)
                    sum += pcm[c][i] / (float) channels;
                if (++summed == factor)
                {
                    audio.samples.push_back (sum / (float) factor);
                    sum = 0.0f;
                    summed = 0;
                }
            }
        }
        ov_clear (&file);
        if (damaged || audio.samples.empty())
            return std::nullopt;
        // The limit is tested only between reads, so the last one may overshoot it.
        if (audio.samples.size() > limit)
            audio.samples.resize (limit);
        return audio;
    }

} // namespace qsv
