/* One type finder asks the library's own content checks, by opening the bytes
 * GStreamer offers; one function-less finder per format names its extension,
 * GStreamer's last resort when no content check is sure. */
#include "typefind.h"

#include <quibel/quibel.h>

#include "formats.h"

GST_DEBUG_CATEGORY_STATIC (quibel_typefind_debug);
#define GST_CAT_DEFAULT quibel_typefind_debug

/* Songs are small (the largest register recordings a few MiB); anything larger
 * is left to the other type finders and to its extension. */
#define CONTENT_CHECK_MAX_BYTES (8u << 20)
#define CONTENT_CHECK_MIN_BYTES 16u

static const guint8 *
peek_whole (GstTypeFind * tf, guint * size)
{
  const guint64 length = gst_type_find_get_length (tf);
  if (length > 0) {
    if (length > CONTENT_CHECK_MAX_BYTES)
      return NULL;
    *size = (guint) length;
    return gst_type_find_peek (tf, 0, *size);
  }
  /* Length unknown (a stream): as much as has arrived, up to the limit. */
  for (guint want = CONTENT_CHECK_MAX_BYTES; want >= CONTENT_CHECK_MIN_BYTES;
      want /= 2) {
    const guint8 *data = gst_type_find_peek (tf, 0, want);
    if (data != NULL) {
      *size = want;
      return data;
    }
  }
  return NULL;
}

static void
content_type_find (GstTypeFind * tf, gpointer unused)
{
  (void) unused;
  guint size = 0;
  const guint8 *data = peek_whole (tf, &size);
  if (data == NULL || size < CONTENT_CHECK_MIN_BYTES)
    return;

  quibel_song *song = NULL;
  quibel_info info;
  if (quibel_open_memory (data, size, NULL, &song) == QUIBEL_OK
      && quibel_get_info (song, &info) == QUIBEL_OK) {
    gchar *media_type = gst_quibel_media_type (info.format);
    GST_DEBUG ("%u bytes are %s", size, media_type);
    gst_type_find_suggest_empty_simple (tf, GST_TYPE_FIND_MAXIMUM, media_type);
    g_free (media_type);
  }
  quibel_close (song);
}

gboolean
gst_quibel_typefind_register (GstPlugin * plugin)
{
  GST_DEBUG_CATEGORY_INIT (quibel_typefind_debug, "quibeltypefind", 0,
      "chip music type finding");

  GString *extensions = g_string_new (NULL);
  gboolean ok = TRUE;
  for (const quibel_format * f = quibel_formats (); f->name != NULL; ++f) {
    const char *extension = f->extension[0] == '.' ? f->extension + 1 : f->extension;
    if (extensions->len > 0)
      g_string_append_c (extensions, ',');
    g_string_append (extensions, extension);
    /* Any text file may be named .txt: that format is known by its content alone. */
    if (g_ascii_strcasecmp (extension, "txt") == 0)
      continue;
    gchar *media_type = gst_quibel_media_type (f->name);
    gchar *name = g_strdup_printf ("quibel-%s", extension);
    GstCaps *caps = gst_caps_new_empty_simple (media_type);
    ok &= gst_type_find_register (plugin, name, GST_RANK_SECONDARY, NULL,
        extension, caps, NULL, NULL);
    gst_caps_unref (caps);
    g_free (name);
    g_free (media_type);
  }

  /* Below the primary finders: a file they are sure of never costs an open here. */
  GstCaps *all = gst_quibel_all_caps ();
  ok &= gst_type_find_register (plugin, "quibel-content", GST_RANK_SECONDARY,
      content_type_find, extensions->str, all, NULL, NULL);
  gst_caps_unref (all);
  g_string_free (extensions, TRUE);
  return ok;
}
