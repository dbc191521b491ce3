/* quibeldec: loads the whole file, opens it through the quibel C API and
 * renders it at the rate downstream asks for. Positions, lengths and seeks are
 * the C API's own (quibel_tell_ms, quibel_info.duration_ms, quibel_seek_ms), so
 * the samples after a seek are the library's samples after that seek. */
#include "quibeldec.h"

#include <string.h>

#include "formats.h"

GST_DEBUG_CATEGORY_STATIC (quibel_dec_debug);
#define GST_CAT_DEFAULT quibel_dec_debug

#define DEFAULT_RATE 44100
/* Counts stereo frames, not single samples, and sizes scratch as well, so decode must not render
   more than this at once. */
#define FRAMES_PER_BUFFER 1024
/* Titles and lengths of a many-song file are read up to this many songs. */
#define MAX_DESCRIBED_SONGS 256

/* State of one element. start_track replaces song, info and track together; rate and num_loops
   must be set before it runs, because open_track passes them to the library. A null song means
   that nothing is loaded, and the methods below test for that. */
struct _GstQuibelDec
{
  GstNonstreamAudioDecoder parent;

  GBytes *file;                 /* the whole file, to open its other songs */
  gchar *path;                  /* set when only the file's name made it a song */
  quibel_song *song;
  quibel_info info;
  GstAudioFormat format;
  guint rate;
  gint num_loops;
  guint track;
  gchar *failure;               /* why the song could not be opened */
  gboolean linked_downstream;   /* false until the first buffer has been rendered */
  gint16 scratch[2 * FRAMES_PER_BUFFER];  /* F32LE output: the render before conversion */
};

G_DEFINE_TYPE (GstQuibelDec, gst_quibel_dec, GST_TYPE_NONSTREAM_AUDIO_DECODER);
/* Ranked one above primary, so autoplugging tries this element before primary-ranked decoders that
   take the same caps. */
GST_ELEMENT_REGISTER_DEFINE (quibeldec, "quibeldec", GST_RANK_PRIMARY + 1, GST_TYPE_QUIBEL_DEC);

/* The base class calls every vfunc with its mutex held; a message posted with it
 * held may deadlock an application that acts on the message at once. */
#define POST_ERROR(self, domain, code, text) G_STMT_START {               \
    GST_NONSTREAM_AUDIO_DECODER_UNLOCK_MUTEX (self);                     \
    GST_ELEMENT_ERROR (self, domain, code, ("%s", text), (NULL));        \
    GST_NONSTREAM_AUDIO_DECODER_LOCK_MUTEX (self);                       \
  } G_STMT_END

/* Clears the pointer as well, since the other methods take a non-null song for a live one. */
static void
close_song (GstQuibelDec * self)
{
  quibel_close (self->song);
  self->song = NULL;
}

/* Opens a separate handle with the element's present rate and leaves self->song alone. The caller
   owns whatever ends up in *song and closes it, after a failure too. Once path is set, the song is
   opened by file name instead of from the bytes in memory. */
static quibel_status
open_track (GstQuibelDec * self, guint track, gint loops, quibel_song ** song)
{
  quibel_settings settings = { 0 };
  settings.version = QUIBEL_SETTINGS_VERSION;
  settings.sample_rate = self->rate;
  /* The library's track number is signed: without the limit, 4294967295 would turn into -1; with
     it, the library gets 2147483647. */
  settings.track = (int32_t) MIN (track, (guint) G_MAXINT32);
  settings.repeat = loops;
  if (self->path != NULL)
    return quibel_open_file (self->path, &settings, song);
  gsize size = 0;
  const void *bytes = g_bytes_get_data (self->file, &size);
  return quibel_open_memory (bytes, size, &settings, song);
}

/* The local file upstream reads, when there is one: the library then decides by
 * its extension too, as it does for the converter. */
static gchar *
upstream_local_path (GstQuibelDec * self)
{
  /* Ends with NULL when upstream answers no URI query, when the URI is not a file one, or when it
     can't be turned into a local name. The caller owns the returned string. */
  GstQuery *query = gst_query_new_uri ();
  gchar *path = NULL;
  if (gst_pad_peer_query (GST_NONSTREAM_AUDIO_DECODER_SINK_PAD (self), query)) {
    gchar *uri = NULL;
    gst_query_parse_uri (query, &uri);
    if (uri != NULL && g_str_has_prefix (uri, "file:"))
      path = g_filename_from_uri (uri, NULL, NULL);
    g_free (uri);
  }
  gst_query_unref (query);
  return path;
}

/* Opens song `track` as the current one; on failure keeps the library's text
 * for post_failure. */
static gboolean
start_track (GstQuibelDec * self, guint track)
{
  quibel_song *song = NULL;
  quibel_status status = open_track (self, track, self->num_loops, &song);
  /* The file name is a second try, made only when the bytes alone were not recognised. A path
     found here stays set, so later opens of other songs go straight to the file. */
  if (status == QUIBEL_NOT_A_SONG && self->path == NULL) {
    self->path = upstream_local_path (self);
    if (self->path != NULL) {
      /* The first handle has to go before the second open writes over the pointer. */
      quibel_close (song);
      song = NULL;
      status = open_track (self, track, self->num_loops, &song);
    }
  }
  /* The old song is closed only once the new one is open and described, so a failed change of
     track leaves the old handle in place. */
  if (status == QUIBEL_OK && quibel_get_info (song, &self->info) == QUIBEL_OK) {
    close_song (self);
    self->song = song;
    self->track = track;
    return TRUE;
  }
  /* The error text is asked from the handle, so it is copied into failure before the handle is
     closed. */
  const gchar *detail = quibel_last_error (song);
  g_free (self->failure);
  self->failure = g_strdup_printf ("%s: %s", quibel_status_string (status),
      detail[0] != '\0' ? detail : quibel_status_string (status));
  quibel_close (song);
  return FALSE;
}

/* Always a decoding error: playbin takes a missing codec for one stream it may
 * do without, and plays on to the end in silence. */
static void
post_failure (GstQuibelDec * self)
{
  /* Call this only after start_track has failed, as that is what fills in failure. */
  POST_ERROR (self, STREAM, DECODE, self->failure);
}

/* Gives 0, not GST_CLOCK_TIME_NONE, when there is no song or the library can't tell. Milliseconds
   become nanoseconds: 1500 ms is returned as 1500000000. */
static GstClockTime
position_of (const GstQuibelDec * self)
{
  int64_t ms = 0;
  if (self->song == NULL || quibel_tell_ms (self->song, &ms) != QUIBEL_OK)
    return 0;
  return (GstClockTime) ms * GST_MSECOND;
}

/* A negative length becomes GST_CLOCK_TIME_NONE, GStreamer's value for an unknown time; 0 stays a
   real length of zero. */
static GstClockTime
duration_of (const quibel_info * info)
{
  return info->duration_ms < 0 ? GST_CLOCK_TIME_NONE
      : (GstClockTime) info->duration_ms * GST_MSECOND;
}

static gboolean
gst_quibel_dec_seek (GstNonstreamAudioDecoder * dec, GstClockTime * new_position)
{
  GstQuibelDec *self = GST_QUIBEL_DEC (dec);
  if (self->song == NULL)
    return FALSE;
  /* Whole milliseconds only, rounded down: 1234567890 ns asks for 1234 ms. The caller then gets
     back the position the library reports, not the one it asked for. */
  const int64_t ms = (int64_t) (*new_position / GST_MSECOND);
  const quibel_status status = quibel_seek_ms (self->song, ms);
  /* QUIBEL_END counts as success: a seek that reaches the end of the song is a valid seek, and the
     position is still reported. */
  if (status != QUIBEL_OK && status != QUIBEL_END) {
    GST_WARNING_OBJECT (self, "seek to %" G_GINT64_FORMAT " ms: %s", ms,
        quibel_last_error (self->song));
    return FALSE;
  }
  *new_position = position_of (self);
  return TRUE;
}

static GstClockTime
gst_quibel_dec_tell (GstNonstreamAudioDecoder * dec)
{
  return position_of (GST_QUIBEL_DEC (dec));
}

/* Settles rate, format and loop count first, since opening the song needs them, then keeps a copy
   of the bytes, opens the requested song, announces the output format and last of all moves to the
   start position. */
static gboolean
gst_quibel_dec_load_from_buffer (GstNonstreamAudioDecoder * dec,
    GstBuffer * source_data, guint initial_subsong,
    GstNonstreamAudioSubsongMode initial_subsong_mode,
    GstClockTime * initial_position,
    GstNonstreamAudioOutputMode * initial_output_mode, gint * initial_num_loops)
{
  (void) initial_subsong_mode;
  GstQuibelDec *self = GST_QUIBEL_DEC (dec);

  GstAudioFormat format = GST_AUDIO_FORMAT_S16LE;
  gint rate = DEFAULT_RATE, channels = 2;
  /* The variables go in holding defaults, for whatever downstream leaves open. The channel count
     that comes back is not used: output is stereo in every case. */
  gst_nonstream_audio_decoder_get_downstream_info (dec, &format, &rate, &channels);
  self->format = format == GST_AUDIO_FORMAT_F32LE ? GST_AUDIO_FORMAT_F32LE : GST_AUDIO_FORMAT_S16LE;
  self->rate = rate > 0 ? (guint) rate : DEFAULT_RATE;
  self->num_loops = initial_num_loops != NULL ? *initial_num_loops : 0;

  GstMapInfo map;
  if (!gst_buffer_map (source_data, &map, GST_MAP_READ)) {
    POST_ERROR (self, STREAM, DECODE, "the file's bytes could not be read");
    return FALSE;
  }
  g_clear_pointer (&self->file, g_bytes_unref);
  /* g_bytes_new copies the data, so the buffer can be unmapped at once and other songs of the file
     can be opened later from the copy. */
  self->file = g_bytes_new (map.data, map.size);
  gst_buffer_unmap (source_data, &map);

  /* Makes the next decode ask downstream again, since what it wants may be known only after this
     load. */
  self->linked_downstream = FALSE;
  g_clear_pointer (&self->failure, g_free);
  /* The previous song is dropped before the open here, so a failed load leaves no song and decode
     refuses to run, instead of playing the old file on. */
  close_song (self);
  if (!start_track (self, initial_subsong)) {
    post_failure (self);
    return FALSE;
  }
  if (!gst_nonstream_audio_decoder_set_output_format_simple (dec, self->rate, self->format, 2)) {
    POST_ERROR (self, CORE, NEGOTIATION, "downstream takes no stereo S16LE or F32LE audio");
    return FALSE;
  }

  /* A start position above zero goes through the seek method, which writes back the position
     really reached; an invalid one becomes 0. */
  if (initial_position != NULL) {
    if (GST_CLOCK_TIME_IS_VALID (*initial_position) && *initial_position > 0)
      gst_quibel_dec_seek (dec, initial_position);
    else
      *initial_position = 0;
  }
  if (initial_output_mode != NULL)
    *initial_output_mode = GST_NONSTREAM_AUDIO_OUTPUT_MODE_STEADY;
  if (initial_num_loops != NULL)
    *initial_num_loops = self->num_loops;
  return TRUE;
}

static GstTagList *
gst_quibel_dec_get_main_tags (GstNonstreamAudioDecoder * dec)
{
  GstQuibelDec *self = GST_QUIBEL_DEC (dec);
  if (self->song == NULL)
    return NULL;
  const quibel_info *info = &self->info;
  GstTagList *tags = gst_tag_list_new (GST_TAG_ENCODER, "quibel",
      GST_TAG_CONTAINER_FORMAT, info->format, NULL);
  /* Empty texts are left out, because a tag list does not accept empty strings. */
  if (info->title[0] != '\0')
    gst_tag_list_add (tags, GST_TAG_MERGE_REPLACE, GST_TAG_TITLE, info->title, NULL);
  if (info->author[0] != '\0')
    gst_tag_list_add (tags, GST_TAG_MERGE_REPLACE, GST_TAG_ARTIST, info->author, NULL);
  if (info->comment[0] != '\0')
    gst_tag_list_add (tags, GST_TAG_MERGE_REPLACE, GST_TAG_COMMENT, info->comment, NULL);
  /* Tracks count from 0 here but from 1 in tags, so track 0 is shown as 1. A file with one song
     gets no track number. The cast matters: the variadic call expects unsigned values. */
  if (info->track_count > 1)
    gst_tag_list_add (tags, GST_TAG_MERGE_REPLACE, GST_TAG_TRACK_NUMBER, self->track + 1,
        GST_TAG_TRACK_COUNT, (guint) info->track_count, NULL);
  return tags;
}

static gboolean
gst_quibel_dec_set_current_subsong (GstNonstreamAudioDecoder * dec, guint subsong,
    GstClockTime * initial_position)
{
  GstQuibelDec *self = GST_QUIBEL_DEC (dec);
  /* Checked against the full track count, not MAX_DESCRIBED_SONGS: a song too far down the list to
     be described can still be played. */
  if (self->song == NULL || subsong >= (guint) self->info.track_count)
    return FALSE;
  if (!start_track (self, subsong)) {
    post_failure (self);
    return FALSE;
  }
  if (initial_position != NULL)
    *initial_position = 0;
  return TRUE;
}

static guint
gst_quibel_dec_get_current_subsong (GstNonstreamAudioDecoder * dec)
{
  return GST_QUIBEL_DEC (dec)->track;
}

static guint
gst_quibel_dec_get_num_subsongs (GstNonstreamAudioDecoder * dec)
{
  GstQuibelDec *self = GST_QUIBEL_DEC (dec);
  /* A loaded song counts as at least one, even if the library reports a track count of 0. */
  return self->song == NULL ? 0 : (guint) MAX (self->info.track_count, 1);
}

/* What another song of the file is, from a handle opened for it alone. */
static gboolean
describe_track (GstQuibelDec * self, guint subsong, quibel_info * info,
    quibel_song ** song)
{
  /* Each description may open the file anew, so the limit bounds the work for huge lists: song 255
     is described, song 256 is not. */
  if (self->song == NULL || subsong >= (guint) MIN (self->info.track_count, MAX_DESCRIBED_SONGS))
    return FALSE;
  /* The current song answers from its own handle and *song stays as the caller set it. Any other
     song is opened into *song, which the caller must close whatever the result. */
  if (subsong == self->track)
    return quibel_get_info (self->song, info) == QUIBEL_OK;
  return open_track (self, subsong, self->num_loops, song) == QUIBEL_OK
      && quibel_get_info (*song, info) == QUIBEL_OK;
}

static GstClockTime
gst_quibel_dec_get_subsong_duration (GstNonstreamAudioDecoder * dec, guint subsong)
{
  quibel_song *song = NULL;
  quibel_info info;
  /* Stays unknown when the song can't be described. The info is a copy, but the handle is still
     closed only after it has been used. */
  GstClockTime duration = GST_CLOCK_TIME_NONE;
  if (describe_track (GST_QUIBEL_DEC (dec), subsong, &info, &song))
    duration = duration_of (&info);
  quibel_close (song);
  return duration;
}

static GstTagList *
gst_quibel_dec_get_subsong_tags (GstNonstreamAudioDecoder * dec, guint subsong)
{
  GstQuibelDec *self = GST_QUIBEL_DEC (dec);
  quibel_song *song = NULL;
  quibel_info info;
  /* Never null: the base class sends the main tags only along with these. */
  GstTagList *tags = gst_tag_list_new_empty ();
  /* A single song's title is already in the main tags. The order of the tests matters: info is
     filled in only if describe_track succeeds, so the title must be looked at last. */
  if (self->info.track_count > 1 && describe_track (self, subsong, &info, &song)
      && info.title[0] != '\0')
    gst_tag_list_add (tags, GST_TAG_MERGE_REPLACE, GST_TAG_TITLE, info.title, NULL);
  quibel_close (song);
  return tags;
}

static gboolean
gst_quibel_dec_set_subsong_mode (GstNonstreamAudioDecoder * dec,
    GstNonstreamAudioSubsongMode mode, GstClockTime * initial_position)
{
  (void) dec;
  /* One song at a time: each song of a many-song file is a song of its own. */
  if (initial_position != NULL)
    *initial_position = GST_CLOCK_TIME_NONE;
  /* Every mode but ALL is accepted. */
  return mode != GST_NONSTREAM_AUDIO_SUBSONG_MODE_ALL;
}

static gboolean
gst_quibel_dec_set_num_loops (GstNonstreamAudioDecoder * dec, gint num_loops)
{
  GstQuibelDec *self = GST_QUIBEL_DEC (dec);
  /* Anything below -1 is stored as -1, so -5 and -1 mean the same. */
  const gint loops = MAX (num_loops, -1);
  /* The library is asked first; if it refuses, num_loops keeps its old value and still agrees with
     the playing song. */
  if (self->song != NULL && quibel_set_repeat (self->song, loops) != QUIBEL_OK)
    return FALSE;
  self->num_loops = loops;
  /* Read again because the length in info may change with the number of repeats. */
  if (self->song != NULL)
    quibel_get_info (self->song, &self->info);
  return TRUE;
}

static gint
gst_quibel_dec_get_num_loops (GstNonstreamAudioDecoder * dec)
{
  return GST_QUIBEL_DEC (dec)->num_loops;
}

static guint
gst_quibel_dec_get_supported_output_modes (GstNonstreamAudioDecoder * dec)
{
  (void) dec;
  /* The position runs on through every repeat, as the library counts it. */
  return 1u << GST_NONSTREAM_AUDIO_OUTPUT_MODE_STEADY;
}

static gboolean
gst_quibel_dec_set_output_mode (GstNonstreamAudioDecoder * dec,
    GstNonstreamAudioOutputMode mode, GstClockTime * current_position)
{
  *current_position = position_of (GST_QUIBEL_DEC (dec));
  /* The position is reported even when the mode is refused. */
  return mode == GST_NONSTREAM_AUDIO_OUTPUT_MODE_STEADY;
}

/* Inside decodebin the decoder is linked downstream only once it has loaded the
 * song and sent its caps: the first buffer, and any after a reconfiguration,
 * takes the format and rate downstream asks for then. */
static gboolean
follow_downstream (GstQuibelDec * self)
{
  GstNonstreamAudioDecoder *dec = GST_NONSTREAM_AUDIO_DECODER (self);
  /* Seeded with the present settings, so anything downstream leaves open counts as no change. */
  GstAudioFormat format = self->format;
  gint rate = (gint) self->rate, channels = 2;
  gst_nonstream_audio_decoder_get_downstream_info (dec, &format, &rate, &channels);
  if (format != GST_AUDIO_FORMAT_F32LE)
    format = GST_AUDIO_FORMAT_S16LE;
  if (rate <= 0)
    rate = (gint) self->rate;
  if (format == self->format && (guint) rate == self->rate)
    return TRUE;
  GST_INFO_OBJECT (self, "downstream asks for %s at %d Hz",
      gst_audio_format_to_string (format), rate);
  /* A handle's rate is given when it is opened, so a new rate means opening the same track again
     and seeking to where it was. A new format needs no reopening, since decode does the
     conversion. */
  if ((guint) rate != self->rate) {
    /* Must be read before start_track, which closes the handle that knows the position. */
    const GstClockTime position = position_of (self);
    /* Set before start_track, because open_track reads the rate from here. */
    self->rate = (guint) rate;
    if (!start_track (self, self->track)) {
      post_failure (self);
      return FALSE;
    }
    /* A newly opened song is already at the start, so position 0 needs no seek. */
    if (position > 0)
      quibel_seek_ms (self->song, (int64_t) (position / GST_MSECOND));
  }
  self->format = format;
  return gst_nonstream_audio_decoder_set_output_format_simple (dec, self->rate, self->format, 2);
}

/* Renders at most one buffer of frames: follows downstream if needed, allocates, renders, converts
   to little-endian output, then trims the buffer to what was rendered. FALSE means no buffer was
   produced, at the normal end of the song as well as on failure. */
static gboolean
gst_quibel_dec_decode (GstNonstreamAudioDecoder * dec, GstBuffer ** buffer,
    guint * num_samples)
{
  GstQuibelDec *self = GST_QUIBEL_DEC (dec);
  if (self->song == NULL)
    return FALSE;
  /* gst_pad_needs_reconfigure only looks at the pad's flag and does not clear it, so the base
     class can still see it when it allocates the output buffer. */
  if ((!self->linked_downstream
          || gst_pad_needs_reconfigure (GST_NONSTREAM_AUDIO_DECODER_SRC_PAD (dec)))
      && !follow_downstream (self))
    return FALSE;
  /* Set only after downstream has been followed successfully, so a failed first attempt is
     repeated on the next call. */
  self->linked_downstream = TRUE;
  const gboolean as_float = self->format == GST_AUDIO_FORMAT_F32LE;
  /* Worked out after follow_downstream, which may change the format: 8 bytes a frame for F32LE, 4
     for S16LE, so a full buffer is 8192 or 4096 bytes. */
  const gsize frame_bytes = as_float ? 2 * sizeof (gfloat) : 2 * sizeof (gint16);

  GstBuffer *out = gst_nonstream_audio_decoder_allocate_output_buffer (dec,
      FRAMES_PER_BUFFER * frame_bytes);
  if (out == NULL)
    return FALSE;
  GstMapInfo map;
  if (!gst_buffer_map (out, &map, GST_MAP_WRITE)) {
    gst_buffer_unref (out);
    return FALSE;
  }
  /* The mapped size decides how much fits, so a buffer of another size than requested is not
     overrun. */
  const gsize room = map.size / frame_bytes;
  const gsize frames = MIN (room, (gsize) FRAMES_PER_BUFFER);
  /* S16LE is rendered straight into the output buffer. Floats are twice as wide, so their 16-bit
     source goes to scratch first. */
  gint16 *target = as_float ? self->scratch : (gint16 *) map.data;
  const long got = frames == 0 ? 0 : quibel_render (self->song, target, frames);
  if (got > 0) {
    if (as_float) {
      /* got counts frames of two samples each, hence twice as many values. */
      for (long i = 0; i < 2 * got; ++i) {
        /* Dividing by 32768 maps -32768 to -1.0 and 16384 to 0.5; the top value, 32767, stays just
           below 1.0. */
        const gfloat value = (gfloat) target[i] / 32768.0f;
        guint32 bits;
        /* The float's bits are copied into an integer so that their byte order can be swapped on
           big-endian machines; elsewhere GUINT32_TO_LE changes nothing. */
        memcpy (&bits, &value, sizeof bits);
        bits = GUINT32_TO_LE (bits);
        memcpy (map.data + (gsize) i * sizeof bits, &bits, sizeof bits);
      }
    } else if (G_BYTE_ORDER == G_BIG_ENDIAN) {
      /* Rendered samples are in the machine's own byte order, while the caps promise
         little-endian. */
      for (long i = 0; i < 2 * got; ++i)
        target[i] = GINT16_TO_LE (target[i]);
    }
  }
  gst_buffer_unmap (out, &map);

  /* Zero is the end of the song and passes silently; only a negative result posts an error. The
     buffer is released in both cases, as it is never handed on. */
  if (got <= 0) {
    gst_buffer_unref (out);
    if (got < 0)
      POST_ERROR (self, STREAM, DECODE, quibel_last_error (self->song));
    return FALSE;
  }
  /* The last buffer is often short: 300 frames of S16LE leave 1200 valid bytes. */
  gst_buffer_set_size (out, (gssize) ((gsize) got * frame_bytes));
  *buffer = out;
  *num_samples = (guint) got;
  return TRUE;
}

static void
gst_quibel_dec_finalize (GObject * object)
{
  GstQuibelDec *self = GST_QUIBEL_DEC (object);
  close_song (self);
  g_clear_pointer (&self->file, g_bytes_unref);
  g_clear_pointer (&self->path, g_free);
  g_clear_pointer (&self->failure, g_free);
  /* Chaining up comes last, because the parent's finalize ends the object whose fields are
     released above. */
  G_OBJECT_CLASS (gst_quibel_dec_parent_class)->finalize (object);
}

/* Sets up the pads and the base class's hooks. Since load_from_buffer is the loading hook, the
   base class collects the whole file from upstream and hands it over in one buffer. */
static void
gst_quibel_dec_class_init (GstQuibelDecClass * klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS (klass);
  GstNonstreamAudioDecoderClass *dec_class = GST_NONSTREAM_AUDIO_DECODER_CLASS (klass);

  GST_DEBUG_CATEGORY_INIT (quibel_dec_debug, "quibeldec", 0, "chip music decoder");

  object_class->finalize = gst_quibel_dec_finalize;

  GstCaps *sink_caps = gst_quibel_all_caps ();
  gst_element_class_add_pad_template (element_class,
      gst_pad_template_new (GST_NONSTREAM_AUDIO_DECODER_SINK_NAME, GST_PAD_SINK,
          GST_PAD_ALWAYS, sink_caps));
  /* The pad template holds its own reference to the caps, so the local one is dropped here, and
     likewise for the source caps. */
  gst_caps_unref (sink_caps);
  /* These limits must agree with what decode can produce: interleaved stereo in the two formats
     that load_from_buffer and follow_downstream choose between. */
  GstCaps *src_caps = gst_caps_from_string ("audio/x-raw, format = (string) { S16LE, F32LE }, "
      "layout = (string) interleaved, rate = (int) [ 1000, 384000 ], channels = (int) 2");
  gst_element_class_add_pad_template (element_class,
      gst_pad_template_new (GST_NONSTREAM_AUDIO_DECODER_SRC_NAME, GST_PAD_SRC,
          GST_PAD_ALWAYS, src_caps));
  gst_caps_unref (src_caps);

  gst_element_class_set_static_metadata (element_class,
      "ZX-Spectrum chip music decoder", "Codec/Decoder/Audio",
      "Plays AY-3-8910 / YM2149 chip music (tracker modules, register recordings, "
      "AY files with their Z80 code) through an exact chip emulation, sample for "
      "sample as quibel_converter writes it",
      "the quibel developers");

  dec_class->seek = GST_DEBUG_FUNCPTR (gst_quibel_dec_seek);
  dec_class->tell = GST_DEBUG_FUNCPTR (gst_quibel_dec_tell);
  dec_class->load_from_buffer = GST_DEBUG_FUNCPTR (gst_quibel_dec_load_from_buffer);
  dec_class->get_main_tags = GST_DEBUG_FUNCPTR (gst_quibel_dec_get_main_tags);
  dec_class->set_current_subsong = GST_DEBUG_FUNCPTR (gst_quibel_dec_set_current_subsong);
  dec_class->get_current_subsong = GST_DEBUG_FUNCPTR (gst_quibel_dec_get_current_subsong);
  dec_class->get_num_subsongs = GST_DEBUG_FUNCPTR (gst_quibel_dec_get_num_subsongs);
  dec_class->get_subsong_duration = GST_DEBUG_FUNCPTR (gst_quibel_dec_get_subsong_duration);
  dec_class->get_subsong_tags = GST_DEBUG_FUNCPTR (gst_quibel_dec_get_subsong_tags);
  dec_class->set_subsong_mode = GST_DEBUG_FUNCPTR (gst_quibel_dec_set_subsong_mode);
  dec_class->set_num_loops = GST_DEBUG_FUNCPTR (gst_quibel_dec_set_num_loops);
  dec_class->get_num_loops = GST_DEBUG_FUNCPTR (gst_quibel_dec_get_num_loops);
  dec_class->get_supported_output_modes =
      GST_DEBUG_FUNCPTR (gst_quibel_dec_get_supported_output_modes);
  dec_class->set_output_mode = GST_DEBUG_FUNCPTR (gst_quibel_dec_set_output_mode);
  dec_class->decode = GST_DEBUG_FUNCPTR (gst_quibel_dec_decode);
}

/* GObject hands over zeroed memory, so song, file, path and failure start null and track at 0;
   only the fields whose default is not zero are set. */
static void
gst_quibel_dec_init (GstQuibelDec * self)
{
  self->format = GST_AUDIO_FORMAT_S16LE;
  self->rate = DEFAULT_RATE;
}
