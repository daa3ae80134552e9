; Script-Fu helpers for the plug-in's checks in gimp-console. The driver
; (run_gimp_checks) loads this file and calls the functions below; the results
; are compared with imageops's outside GIMP.

(define (open-image path)
  (car (file-png-load RUN-NONINTERACTIVE path path)))

(define (active img)
  (car (gimp-image-get-active-drawable img)))

; PNG with the colour of transparent pixels kept, so that the file holds the
; exact bytes GIMP holds.
(define (save-png img path)
  (file-png-save2 RUN-NONINTERACTIVE img (active img) path path 0 9 0 0 0 0 0 0 1))

; The four kinds of drawable the plug-in takes, saved as the inputs of both
; GIMP and imageops: RGB (the photograph), RGBA (a feathered hole), grey, grey
; with alpha.
(define (make-inputs photo dir)
  (let* ((rgb (open-image photo))
         (rgba (car (gimp-image-duplicate rgb))))
    (save-png rgb (string-append dir "/in-rgb.png"))
    (gimp-layer-add-alpha (active rgba))
    (gimp-context-set-feather TRUE)
    (gimp-context-set-feather-radius 24 24)
    (gimp-image-select-ellipse rgba CHANNEL-OP-REPLACE 60 40 140 100)
    (gimp-drawable-edit-clear (active rgba))
    (gimp-selection-none rgba)
    (gimp-context-set-feather FALSE)
    (save-png rgba (string-append dir "/in-rgba.png"))
    (gimp-image-convert-grayscale rgb)
    (save-png rgb (string-append dir "/in-grey.png"))
    (gimp-image-convert-grayscale rgba)
    (save-png rgba (string-append dir "/in-greya.png"))
    (gimp-image-delete rgb)
    (gimp-image-delete rgba)))

; Runs (call img drawable) on the input and saves the result as NAME.png.
(define (check dir name input call)
  (let ((img (open-image (string-append dir "/in-" input ".png"))))
    (call img (active img))
    (save-png img (string-append dir "/" name ".png"))
    (gimp-image-delete img)))

; The message of the error (call img drawable) raised, or "" when it raised none;
; logged as "REFUSED NAME: message". The image is saved as NAME.png afterwards.
(define (check-refused dir name input call)
  (let ((img (open-image (string-append dir "/in-" input ".png")))
        (message "")
        (saved *error-hook*))
    (set! *error-hook* (lambda args (set! message (car args)) (saved "refused")))
    (catch #t (call img (active img)))
    (set! *error-hook* saved)
    (gimp-message (string-append "REFUSED " name ": " message))
    (save-png img (string-append dir "/" name ".png"))
    (gimp-image-delete img)))

(define (save-layer img layer path)
  (file-png-save2 RUN-NONINTERACTIVE img layer path path 0 9 0 0 0 0 0 0 1))

; A two-layer image for the whole-image transforms: the photograph and, above it,
; a 120x80 piece of it with alpha at (250, 180). Runs (call img background) and
; saves the top layer before (in-top.png) and both layers after (NAME-top.png,
; NAME-bottom.png); logs "GEOMETRY NAME canvas-w canvas-h" and each layer's
; x y w h, top first.
(define (check-layers dir name call)
  (let* ((img (open-image (string-append dir "/in-rgb.png")))
         (bottom (active img))
         (top (car (gimp-layer-copy bottom TRUE))))
    (gimp-image-insert-layer img top 0 -1)
    (gimp-layer-resize top 120 80 -60 -40)
    (gimp-layer-set-offsets top 250 180)
    (save-layer img top (string-append dir "/in-top.png"))
    (call img bottom)
    (save-layer img top (string-append dir "/" name "-top.png"))
    (save-layer img bottom (string-append dir "/" name "-bottom.png"))
    (let ((place (lambda (layer)
                   (let ((at (gimp-drawable-offsets layer)))
                     (string-append " " (number->string (car at)) " " (number->string (cadr at))
                                    " " (number->string (car (gimp-drawable-width layer)))
                                    " " (number->string (car (gimp-drawable-height layer))))))))
      (gimp-message (string-append "GEOMETRY " name " "
                                   (number->string (car (gimp-image-width img))) " "
                                   (number->string (car (gimp-image-height img)))
                                   (place top) (place bottom))))
    (gimp-image-delete img)))
