#!/usr/bin/env bash
# Makes the built-in background picture, assets/fundo.jpg by default (the build embeds it):
# soft teal, blue and violet glows on near-black, blurred, 1280 × 720 baseline JPEG.
set -euo pipefail
out=${1:-"$(dirname "$0")/../assets/fundo.jpg"}
ffmpeg -v error -y -f lavfi -i "color=c=black:s=320x180,format=rgb24" -vf "geq=r='clip(6+28*exp(-(pow((X-250)/90,2)+pow((Y-40)/70,2)))+14*exp(-(pow((X-60)/110,2)+pow((Y-160)/60,2))),0,255)':g='clip(9+60*exp(-(pow((X-70)/100,2)+pow((Y-150)/70,2)))+20*exp(-(pow((X-200)/120,2)+pow((Y-90)/80,2))),0,255)':b='clip(16+70*exp(-(pow((X-70)/100,2)+pow((Y-150)/70,2)))+60*exp(-(pow((X-250)/90,2)+pow((Y-40)/70,2)))+40*exp(-(pow((X-180)/100,2)+pow((Y-100)/60,2))),0,255)',scale=1280:720:flags=bicubic,gblur=sigma=30,noise=alls=3:allf=t" -frames:v 1 -q:v 6 "$out"
