/* quibeldec: chip music files to PCM through the quibel C API. */
#ifndef GST_QUIBEL_DEC_H
#define GST_QUIBEL_DEC_H

#include <gst/gst.h>
#include <gst/audio/gstnonstreamaudiodecoder.h>
#include <quibel/quibel.h>

G_BEGIN_DECLS

/* The base class declares no automatic cleanup of its own. */
G_DEFINE_AUTOPTR_CLEANUP_FUNC (GstNonstreamAudioDecoder, gst_object_unref)

#define GST_TYPE_QUIBEL_DEC (gst_quibel_dec_get_type ())
G_DECLARE_FINAL_TYPE (GstQuibelDec, gst_quibel_dec, GST, QUIBEL_DEC, GstNonstreamAudioDecoder)

GST_ELEMENT_REGISTER_DECLARE (quibeldec);

G_END_DECLS

#endif
