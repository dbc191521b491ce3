/*
 * Turns library format names into lower-cased media type names and gathers one caps structure per
 * table entry, up to the entry without a name; callers own what they get.
 */
#include "formats.h"

gchar *
gst_quibel_media_type (const char *format_name)
{
  gchar *lower = g_ascii_strdown (format_name, -1);
  gchar *name = g_str_equal (lower, "ay") ? g_strdup ("audio/x-ay")
      : g_strdup_printf ("audio/x-quibel-%s", lower);
  g_free (lower);
  return name;
}

GstCaps *
gst_quibel_all_caps (void)
{
  GstCaps *caps = gst_caps_new_empty ();
  for (const quibel_format * f = quibel_formats (); f->name != NULL; ++f) {
    gchar *name = gst_quibel_media_type (f->name);
    gst_caps_append_structure (caps, gst_structure_new_empty (name));
    g_free (name);
  }
  return caps;
}
