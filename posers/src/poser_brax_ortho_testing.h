// SPDX-License-Identifier: MIT
/*
 * Test access to the poser's file-static station counter. Built into the
 * library but not installed: hosts have no use for it.
 */
#ifndef ORTHOPOSE_POSERS_SRC_POSER_BRAX_ORTHO_TESTING_H
#define ORTHOPOSE_POSERS_SRC_POSER_BRAX_ORTHO_TESTING_H

#ifdef __cplusplus
extern "C" {
#endif

/* The current value of LH_ID: 2 after a full scene, unchanged otherwise. */
int PoserBraxOrthoStationCounter(void);

#ifdef __cplusplus
}
#endif

#endif
