/* The media types of the formats the library plays, one per format. */
#ifndef GST_QUIBEL_FORMATS_H
#define GST_QUIBEL_FORMATS_H

#include <gst/gst.h>
#include <quibel/quibel.h>

G_BEGIN_DECLS

/* "audio/x-ay" for AY files (GStreamer's own name), "audio/x-quibel-pt3" and so on
 * for the rest; free with g_free. */
gchar *gst_quibel_media_type (const char *format_name);

/* Every format's media type, one structure each. */
GstCaps *gst_quibel_all_caps (void);

G_END_DECLS

#endif
